// GUI-thread cost of one new data row on a graph curve, as the curve grows.
// Feeds 200,000 rows into one curve of a shown graph panel, one row per
// event-loop pass (so the coalesced redraws happen as they would in a run),
// and prints the median per-row cost of the last 10,000 rows over that of the
// first 10,000 (target: at most 2). The mean includes the redraws.
//
//   bench_graph            append path (append_point), x growing and x sweeping back and forth
//   bench_graph --whole    also update_plot handed the whole curve each row

#include "ui/CreateGraphBox.h"

#include <QApplication>
#include <QGroupBox>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kRows = 200000;
constexpr int kWindow = 10000;

enum class Path { Append, Whole };

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double d : v) s += d;
    return s / v.size();
}

// x of row i: a time that only grows, or a cycle sweep 0 -> 5 -> -5 -> 0 V in 0.01 V steps.
double x_of(int i, bool sweep) {
    if (!sweep) return i * 0.1;
    const int period = 2000;
    const int k = i % period;
    const double v = k < 500 ? k : k < 1500 ? 1000 - k : k - 2000;
    return v * 0.01;
}

double run(Path path, bool sweep) {
    ui::CreateGraphBox box("bench", 1);
    box.groupbox->resize(900, 600);
    box.groupbox->show();
    box.reset_plot();
    box.addnew_plot(0);
    std::vector<double> xs, ys;
    std::vector<double> cost(kRows);
    using clock = std::chrono::steady_clock;
    for (int i = 0; i < kRows; ++i) {
        const double x = x_of(i, sweep);
        const double y = 1e-6 * std::sin(i * 0.001) + 1e-9 * (i % 7);
        const auto t0 = clock::now();
        if (path == Path::Append) {
            box.append_point(0, x, y);
        } else {
            xs.push_back(x);
            ys.push_back(y);
            box.update_plot(0, xs, ys);
        }
        QCoreApplication::processEvents();
        cost[i] = std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    }
    const auto t0 = clock::now();
    box.flush();
    QCoreApplication::processEvents();
    const double final_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();

    const std::vector<double> first(cost.begin(), cost.begin() + kWindow);
    const std::vector<double> last(cost.end() - kWindow, cost.end());
    const double ratio = median(last) / median(first);
    std::printf("%-28s %-6s median first %8.2f us  last %8.2f us  ratio %6.2f   mean first %8.2f us  last %8.2f us"
                "   final redraw %7.1f ms  points %d\n",
                path == Path::Append ? "append_point" : "update_plot (whole curve)", sweep ? "sweep" : "time",
                median(first), median(last), ratio, mean(first), mean(last), final_ms,
                box.subplot_container[0][0]->size());
    std::fflush(stdout);
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool whole = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--whole") == 0) whole = true;

    std::printf("%d rows into one curve; per-row GUI cost, last %d rows over first %d (target <= 2)\n", kRows,
                kWindow, kWindow);
    double worst = 0;
    worst = std::max(worst, run(Path::Append, false));
    worst = std::max(worst, run(Path::Append, true));
    if (whole) {
        run(Path::Whole, false);
        run(Path::Whole, true);
    }
    std::printf("append path worst ratio: %.2f (%s)\n", worst, worst <= 2 ? "within target" : "ABOVE TARGET");
    return 0;
}
