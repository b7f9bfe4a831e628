#pragma once
// Waits that last as long as asked. Windows wakes sleeping threads on its timer
// tick, 15.6 ms unless a program asks for a finer one, and may stop honouring
// that request for a minimized or covered window; elsewhere the system's own
// timers are already fine and these functions only do the sleeping and counting.

#include <chrono>

namespace platform {

// Blocks the calling thread until the steady clock has passed `deadline`; a sleep
// that wakes early sleeps again, so it never returns before it.
void sleep_until(std::chrono::steady_clock::time_point deadline);
// Blocks the calling thread for at least `seconds`. Zero, negative, NaN and
// infinite durations return at once; anything beyond a year is cut to a year.
void sleep_seconds(double seconds);

// While one lives, the system timer ticks every millisecond (timeBeginPeriod(1)
// on Windows, given back by the destructor). Held by a measurement thread for its
// whole run. Elsewhere it asks nothing of the system and is only counted.
class FineTimerScope {
public:
    FineTimerScope();
    ~FineTimerScope();
    FineTimerScope(const FineTimerScope&) = delete;
    FineTimerScope& operator=(const FineTimerScope&) = delete;
    // False when the system refused the request (nothing to give back then).
    bool granted() const { return granted_; }

private:
    bool granted_ = false;
};

// The number of FineTimerScope requests granted and not yet given back, over
// the whole process.
int active_fine_timer_requests();

enum class ThrottlingOptOut {
    NotApplicable,  // not Windows: nothing throttles the timer
    Unavailable,    // Windows without SetProcessInformation (before Windows 8)
    Refused,        // the call exists but failed (older Windows 10, some emulators)
    Done,
};
// Asks Windows to keep honouring the process's timer-resolution requests while
// its window is minimized or covered (Windows 11 drops them otherwise). Looked
// up at run time so older systems still start; a failure changes nothing else.
ThrottlingOptOut keep_timer_resolution_when_hidden();

}  // namespace platform
