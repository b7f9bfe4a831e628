#include "modules/timed_engine.h"

#include <QTimer>

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

#include "platform/timing.h"

namespace timed {

double monotonic_time() {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<double>(us) / 1e6;
}

Row new_curve_row(int columns) { return Row(columns, std::numeric_limits<double>::quiet_NaN()); }

}  // namespace timed

void TimedThread::sleep_s(double seconds) {
    if (sleeper) {
        sleeper(seconds);
        return;
    }
    platform::sleep_seconds(seconds);
}

void TimedThread::run_timed(const timed::Scan& scan) {
    std::cout << ("Scan type: " + scan.scan_type.toStdString() + "\n") << std::flush;

    // Made here, so it belongs to the measurement thread and its timeouts run in
    // this thread's event loop; it lives until the loop has ended.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(false);
    const auto callback = [this, &timer, &scan] {
        if (flag != 1) {
            timer.stop();
            stop();
            return;
        }
        if (scan.step) scan.step();
    };
    QObject::connect(&timer, &QTimer::timeout, &timer, guarded(callback));

    emit signal(timed::new_curve_row(scan.columns));

    // Runs to the end whatever ABORT says: the first timeout sees the flag.
    if (scan.preamble) scan.preamble();

    start_time = now();
    if (scan.on_start) scan.on_start(start_time);
    timer.start(scan.interval_ms);
    exec();
}
