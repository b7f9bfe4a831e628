// Host-timed holds as the board sees them: the retention tab's programming pulse,
// from the arrival of the programming bias to the arrival of the read bias, and
// the fine system timer a measurement thread holds for exactly its run (after a
// normal end, an ABORT and a lost board alike).

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/io_thread_super.h"
#include "modules/module_mem_retention.h"
#include "platform/timing.h"
#include "support/board_sim.h"
#include "support/mem_thread_run.h"

using module_mem_retention::IO_Thread;

namespace {

struct Settings {
    double program_width = 50;  // ms
    double total_time = 0.05;   // s: the first read already ends the run
    double read_interval = 50;  // ms
    QVariantMap kwargs(const std::string& port) const {
        module_mem_retention::Params p;
        p.v_program = 0.5;
        p.program_width = program_width;
        p.v_read = 0.1;
        p.total_time = total_time;
        p.read_interval = read_interval;
        p.wait_time = 0.0;
        return p.kwargs(QString::fromStdString(port), QStringLiteral("Retention"));
    }
};
using Run = MemThreadRun<IO_Thread, Settings>;

std::string dac_line(int target, double volts) {
    return "d" + std::to_string(target) + std::to_string(bias_code(volts));
}

// Milliseconds from the programming bias's arrival to the read bias's; negative
// when the trace lacks either.
double pulse_ms(const sim::BoardSim& board) {
    const auto trace = board.timed_trace();
    const auto program = std::find_if(trace.begin(), trace.end(),
                                      [](const auto& line) { return line.first == dac_line(1, 0.5); });
    if (program == trace.end()) return -1.0;
    const auto read =
        std::find_if(program, trace.end(), [](const auto& line) { return line.first == dac_line(1, 0.1); });
    if (read == trace.end()) return -1.0;
    return std::chrono::duration<double, std::milli>(read->second - program->second).count();
}

}  // namespace

class TestTimedHolds : public QObject {
    Q_OBJECT

private slots:
    void programming_pulse_lasts_its_width_data();
    void programming_pulse_lasts_its_width();
    void fine_timer_held_for_the_run_data();
    void fine_timer_held_for_the_run();
};

void TestTimedHolds::programming_pulse_lasts_its_width_data() {
    QTest::addColumn<double>("width_ms");
    QTest::newRow("shortest, 50 ms") << 50.0;
    QTest::newRow("default, 100 ms") << 100.0;
    QTest::newRow("fractional, 75.5 ms") << 75.5;
}

// Through the production sleep, timed at the board. The board stamps a command
// when its thread gets to it, so a busy machine can stamp either end a few
// milliseconds late: the median of five pulses is judged, and only loosely from
// below (that a sleep never ends early is shown on the host, test_timing). A
// coarse system tick would lengthen all five.
void TestTimedHolds::programming_pulse_lasts_its_width() {
    QFETCH(double, width_ms);
    Settings s;
    s.program_width = width_ms;
    std::vector<double> widths;
    for (int i = 0; i < 5; ++i) {
        Run r(sim::memristor());
        QVERIFY(r.run(s));
        QVERIFY(!r.thread->error_message);
        const double w = pulse_ms(r.board);
        QVERIFY2(w >= 0.0, "the trace lacks the programming or the read bias");
        widths.push_back(w);
    }
    std::sort(widths.begin(), widths.end());
    const double median = widths[2];
    qInfo("pulse of %.1f ms at the board: %.2f / %.2f / %.2f / %.2f / %.2f ms", width_ms, widths[0], widths[1],
          widths[2], widths[3], widths[4]);
    QVERIFY2(median >= width_ms - 5.0 && median <= width_ms + 2.0,
             qPrintable(QStringLiteral("median %1 ms").arg(median, 0, 'f', 2)));
}

void TestTimedHolds::fine_timer_held_for_the_run_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("normal end") << "normal";
    QTest::newRow("ABORT in the pulse") << "abort";
    QTest::newRow("board lost at the first read") << "lost";
}

void TestTimedHolds::fine_timer_held_for_the_run() {
    QFETCH(QString, ending);
    const int before = platform::active_fine_timer_requests();
    QCOMPARE(before, 0);

    std::atomic<bool> lose{false};
    sim::BoardSim* board = nullptr;
    Run r(sim::memristor(), [&](const std::string& line) {
        if (line == "a" && lose.exchange(false)) board->vanish();
    });
    board = &r.board;
    sim::ListingSeam seam(r.board);
    std::mutex m;
    std::vector<int> during;  // requests held while the thread sleeps through its pulse
    r.prepare = [&](IO_Thread& t) {
        t.sleeper = [&, thread = &t](double sec) {
            {
                std::lock_guard<std::mutex> lock(m);
                during.push_back(platform::active_fine_timer_requests());
            }
            if (ending == QLatin1String("abort")) thread->abort();
            platform::sleep_seconds(sec);
        };
        t.link->sleep = [](double) {};  // the reconnect attempts without their pauses
    };
    lose = ending == QLatin1String("lost");

    Settings s;
    s.total_time = 0.12;  // a few reads
    QVERIFY(r.run(s));
    {
        std::lock_guard<std::mutex> lock(m);
        QVERIFY(!during.empty());
        for (int held : during) QCOMPARE(held, before + 1);
    }
    QCOMPARE(platform::active_fine_timer_requests(), before);
    QCOMPARE(r.thread->error_message.has_value(), ending == QLatin1String("lost"));
}

QTEST_GUILESS_MAIN(TestTimedHolds)
#include "test_timed_holds.moc"
