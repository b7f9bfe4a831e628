#pragma once
// The pattern every timed measurement thread follows: the work is done in a
// callback on each timeout of a precise timer that lives in the measurement
// thread, inside that thread's own event loop.
//
// A timed thread derives from TimedThread and its run_scan calls run_timed:
//
//   void run_scan() override {
//       const double vds = vds_list.value(0);
//       timed::Scan scan;
//       scan.scan_type = "I-t";
//       scan.columns = 4;
//       scan.interval_ms = interval;
//       scan.preamble = [&] { apply_bias(1, vds); sleep_s(wait_time); };
//       scan.step = [&] { ... emit signal(row); ... or flag = 0 at the end ... };
//       run_timed(scan);
//   }
//
// run_timed, in the measurement thread: prints "Scan type: ...", makes the
// timer (no parent, Qt::PreciseTimer, repeating) and connects it through
// guarded, emits the new-curve row, runs the preamble (which tests no flag),
// takes start_time from the clock, calls on_start, starts the timer and runs
// the event loop until stop quits it. The clock is monotonic: a step of the
// wall clock (time sync, a manual change) during a run can neither shorten nor
// stretch a hold, nor end a run early; the columns are seconds since start_time.
//
// Each timeout: once stopped nothing runs; a flag other than 1 stops the timer
// and calls stop (end row, outputs to zero, loop quit); otherwise the step runs.
// The step ends the run by setting flag to 0: the next timeout stops. An
// exception from the step is recorded, flag cleared and stop called at once.
// An exception from the preamble leaves run_timed; the base's run records it
// and stops, and no timeout runs.

#include <QString>

#include <functional>

#include "core/io_thread_super.h"

namespace timed {

// Monotonic time in seconds (steady_clock, microsecond resolution) as a double.
// Its zero is arbitrary: only differences of two readings mean anything.
double monotonic_time();

// A row of `columns` NaN values: starts a new curve on the tab's graphs.
Row new_curve_row(int columns);

struct Scan {
    QString scan_type;                    // printed as "Scan type: %s"
    int columns = 0;                      // width of the new-curve row
    int interval_ms = 0;                  // timer interval
    std::function<void()> preamble;       // first bias, blocking waits (optional)
    std::function<void(double)> on_start; // called with start_time right before the timer starts (optional)
    std::function<void()> step;           // the work of one timeout while flag is 1
};

}  // namespace timed

class TimedThread : public IO_Thread_Super {
    Q_OBJECT
public:
    using IO_Thread_Super::IO_Thread_Super;

    // The clock of every elapsed time and hold of the run; monotonic seconds
    // unless a test replaces it before the thread starts.
    std::function<double()> clock = timed::monotonic_time;
    double now() const { return clock(); }

    // Blocking sleep of the calling thread, never shorter than asked; nothing for
    // 0 or less. A test may replace it before the thread starts.
    std::function<void(double)> sleeper;
    void sleep_s(double seconds);

    // Clock reading taken right before the timer started.
    double start_time = 0.0;

protected:
    // The whole timed pattern; returns when stop has quit the event loop.
    void run_timed(const timed::Scan& scan);
};
