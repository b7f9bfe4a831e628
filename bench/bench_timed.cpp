// Two figures of the timed tabs, measured in one run.
//
// 1. Sampling: an I-t run at its shortest interval (50 ms) for 10 s on the pty board
//    simulator, run by the I-t measurement thread with its rows delivered queued to
//    this thread. From the rows' time column: the median and 99th percentile of
//    (gap between two samples - interval), and the drift of the last sample from
//    start + n x interval (sample n is due n intervals after the start).
//    Targets: 99th percentile <= 2 ms, drift <= one interval. Also the time from a
//    timeout to its row's arrival (the sample's read and its delivery), which shows
//    how much of the interval a sample uses.
// 2. Growth: the I-t tab of the real main window (shown, its page current) fed
//    2,000,000 data rows of four values directly through its row slot, no board,
//    100 rows per event-loop pass so the coalesced redraws happen as in a run. Prints
//    the resident memory added per row (result table and plotted points together)
//    and the cost of the last 100,000 rows over that of the first 100,000, both as
//    the wall time of the window (redraws included) and as the median of the slot
//    alone. Targets: <= 100 bytes per row; <= 2.
//
//   bench_timed [rows] [growth]   rows fed to the tab (default 2000000); "growth": the row-growth measurement only
//
// The sampling measurement gauges the scheduler as much as the code: on a machine whose cores are all
// busy a single timeout can come a few milliseconds late (the next one is on time
// again, so there is no drift). Run it on a quiet machine, or under nice -n -10.

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QTabWidget>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/App.h"
#include "modules/module_fet_i_t.h"
#include "support/board_sim.h"
#include "text/text.h"
#include "ui/CreateGraphBox.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIntervalMs = 50;      // the I-t tab's shortest interval
constexpr double kRunSeconds = 10.0;
constexpr std::size_t kWindow = 100000;
// Rows handled per event-loop pass in the growth measurement: rows that arrive faster than the window
// repaints are delivered together, as queued rows are.
constexpr std::size_t kRowsPerPass = 100;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank > 0 ? rank - 1 : 0)];
}

std::string ms(double seconds) { return text::fixed2(seconds * 1e3) + " ms"; }

// Resident set size in bytes.
long long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void sampling() {
    sim::BoardSim board(sim::fet(sim::FetParams{5e-5, -2.0, 0.01}));  // conducts at 0 V gate
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), QString::fromStdString(board.port_name()));
    kwargs.insert(QStringLiteral("scan_type"), QStringLiteral("I-t"));
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(QVector<double>{1.0}));
    kwargs.insert(QStringLiteral("wait_time"), 0.0);
    kwargs.insert(QStringLiteral("pulse_width"), kIntervalMs);
    kwargs.insert(QStringLiteral("stress_time_list"), kRunSeconds);
    kwargs.insert(QStringLiteral("num_bias"), 1);
    module_fet_i_t::IO_Thread thread(kwargs);

    std::vector<double> times, work;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(
        &thread, &IO_Thread_Super::signal, &receiver,
        [&](const Row& row) {
            if (is_end_row(row)) {
                loop.quit();
            } else if (!is_new_curve_row(row)) {
                times.push_back(row[0]);
                // Seconds from the timeout (start_time + the row's time) to the row's arrival here.
                work.push_back(timed::monotonic_time() - thread.start_time - row[0]);
            }
        },
        Qt::QueuedConnection);
    thread.start();
    loop.exec();
    thread.wait();
    if (times.size() < 2 || thread.error_message) {
        std::fprintf(stderr, "the I-t run sent %zu data rows%s\n", times.size(),
                     thread.error_message ? " and failed" : "");
        std::exit(1);
    }

    const double interval = kIntervalMs / 1000.0;
    std::vector<double> late;
    for (std::size_t i = 1; i < times.size(); ++i) late.push_back(times[i] - times[i - 1] - interval);
    const double drift = times.back() - static_cast<double>(times.size()) * interval;
    std::printf("I-t run, %d ms interval, %s s, %zu samples\n", kIntervalMs, text::fixed2(kRunSeconds).c_str(),
                times.size());
    std::printf("gap - interval, median:      %s\n", ms(percentile(late, 0.5)).c_str());
    std::printf("gap - interval, 99th pct:    %s (target <= 2 ms)\n", ms(percentile(late, 0.99)).c_str());
    std::printf("gap - interval, largest:     %s\n", ms(*std::max_element(late.begin(), late.end())).c_str());
    std::printf("drift of the last sample:    %s (target <= %d ms)\n", ms(drift).c_str(), kIntervalMs);
    std::printf("timeout to row received:     %s median, %s largest\n", ms(percentile(work, 0.5)).c_str(),
                ms(*std::max_element(work.begin(), work.end())).c_str());
}

void growth(std::size_t rows) {
    App window;
    auto* tab = dynamic_cast<module_fet_i_t::CreateClass*>(window.module_list.at(4).get());
    if (!tab) {
        std::fprintf(stderr, "tab 5 is not the I-t tab\n");
        std::exit(1);
    }
    window.tabs->setCurrentIndex(4);

    // What a run start does to the table and the plots, without a board: the table
    // planned for the longest run at this interval, the plots cleared, a new curve.
    tab->result_data.reset(4);
    tab->result_data.reserve(static_cast<std::size_t>(module_fet_i_t::table_rows(3600.0, kIntervalMs)));
    tab->N = 0;
    tab->start = 0;
    tab->Time_GraphBox->reset_plot();
    tab->update_plot(Row(4, std::numeric_limits<double>::quiet_NaN()));
    tab->update_plot(Row{0.0, 1.0, 1e-6, -6.0});
    tab->Time_GraphBox->flush();
    // The window painted once (its buffers exist), so only the rows' memory is counted.
    const Clock::time_point settle = Clock::now();
    while (Clock::now() - settle < std::chrono::milliseconds(500)) QApplication::processEvents();

    // The slot prints every row; keep those lines off the report.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (saved_stdout < 0 || devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) std::exit(1);
    close(devnull);

    // The bench's own records are made (and their pages touched) before the count starts.
    std::vector<double> slot(rows, 1.0);
    std::vector<Clock::time_point> stamp(rows + 1, Clock::now());
    const long long rss0 = resident_bytes();
    Row row(4);
    for (std::size_t i = 0; i < rows; ++i) {
        const double t = 0.05 * static_cast<double>(i + 2);
        const double amps = 1e-6 * (1.0 + 0.5 * std::sin(t * 0.01)) + 1e-9 * static_cast<double>(i % 7);
        row[0] = t;
        row[1] = 1.0;
        row[2] = amps;
        row[3] = std::log10(std::fabs(amps));
        const Clock::time_point t0 = Clock::now();
        stamp[i] = t0;
        tab->update_plot(row);
        slot[i] = std::chrono::duration<double>(Clock::now() - t0).count();
        if ((i + 1) % kRowsPerPass == 0) QApplication::processEvents();
    }
    stamp[rows] = Clock::now();
    tab->Time_GraphBox->flush();
    QApplication::processEvents();
    const long long rss1 = resident_bytes();

    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);

    if (tab->N != rows + 1 || tab->result_data.rows() != rows + 1) {
        std::printf("the tab holds %zu rows of %zu\n", tab->N, rows + 1);
        std::exit(1);
    }
    const std::size_t w = std::min(kWindow, rows / 2);
    auto window_s = [&](std::size_t from) { return std::chrono::duration<double>(stamp[from + w] - stamp[from]).count(); };
    auto median_slot = [&](std::size_t from) {
        std::vector<double> part(slot.begin() + static_cast<std::ptrdiff_t>(from),
                                 slot.begin() + static_cast<std::ptrdiff_t>(from + w));
        return percentile(part, 0.5);
    };
    const double first = window_s(0), last = window_s(rows - w);
    const double per_row = static_cast<double>(rss1 - rss0) / static_cast<double>(rows);
    std::printf("I-t tab fed %zu rows of 4 values (no board)\n", rows);
    std::printf("resident memory added:       %s MB, %s bytes per row (target <= 100)\n",
                text::fixed2(static_cast<double>(rss1 - rss0) / 1e6).c_str(), text::fixed2(per_row).c_str());
    const std::string first_label = "first " + std::to_string(w) + " rows:";
    const std::string last_label = "last " + std::to_string(w) + " rows:";
    std::printf("%-29s%s s (%s us per row)\n", first_label.c_str(), text::fixed2(first).c_str(),
                text::fixed2(first / static_cast<double>(w) * 1e6).c_str());
    std::printf("%-29s%s s (%s us per row)\n", last_label.c_str(), text::fixed2(last).c_str(),
                text::fixed2(last / static_cast<double>(w) * 1e6).c_str());
    std::printf("append cost, last / first:   %s (target <= 2)\n", text::fixed2(last / first).c_str());
    std::printf("row slot alone, median:      %s us first, %s us last, ratio %s\n",
                text::fixed2(median_slot(0) * 1e6).c_str(), text::fixed2(median_slot(rows - w) * 1e6).c_str(),
                text::fixed2(median_slot(rows - w) / median_slot(0)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const long long arg = argc > 1 ? std::atoll(argv[1]) : 0;
    const std::size_t rows = arg > 0 ? static_cast<std::size_t>(arg) : 2000000;
    if (!(argc > 2 && std::string(argv[2]) == "growth")) sampling();
    std::fflush(stdout);
    growth(rows);
    return 0;
}
