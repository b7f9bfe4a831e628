// Precise waits. The Windows calls stay in this file; elsewhere each function
// does the natural thing.

#include "platform/timing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>
#endif

namespace platform {

namespace {

std::atomic<int> g_fine_requests{0};

// A year: keeps the deadline far inside the steady clock's range.
constexpr double kLongestSleepS = 365.0 * 24.0 * 3600.0;

#if defined(_WIN32)
constexpr UINT kFinePeriodMs = 1;

// Documented values, for headers that predate them.
#ifndef PROCESS_POWER_THROTTLING_CURRENT_VERSION
#define PROCESS_POWER_THROTTLING_CURRENT_VERSION 1
#endif
#ifndef PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION
#define PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION 0x4
#endif
#endif

}  // namespace

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    // A system sleep may end a little before its time (Windows counts it in
    // whole ticks from a tick already under way): sleep the rest again.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
#if defined(_WIN32)
        // The runtime sleeps in whole milliseconds, cut down, and not at all below
        // one, so the last fraction would spin: ask for the rest rounded up. Holds
        // are mostly whole milliseconds, which this keeps closest.
        std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
#else
        std::this_thread::sleep_for(deadline - now);
#endif
    }
}

void sleep_seconds(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return;
    const auto span = std::chrono::ceil<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongestSleepS)));
    sleep_until(std::chrono::steady_clock::now() + span);
}

FineTimerScope::FineTimerScope() {
#if defined(_WIN32)
    granted_ = timeBeginPeriod(kFinePeriodMs) == TIMERR_NOERROR;
#else
    granted_ = true;
#endif
    if (granted_) g_fine_requests.fetch_add(1);
}

FineTimerScope::~FineTimerScope() {
    if (!granted_) return;
#if defined(_WIN32)
    timeEndPeriod(kFinePeriodMs);
#endif
    g_fine_requests.fetch_sub(1);
}

int active_fine_timer_requests() { return g_fine_requests.load(); }

ThrottlingOptOut keep_timer_resolution_when_hidden() {
#if defined(_WIN32)
    // Windows 8 and later; declared by the headers only for builds that require it.
    using SetInfo = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    const auto fn =
        k32 ? reinterpret_cast<SetInfo>(reinterpret_cast<void*>(GetProcAddress(k32, "SetProcessInformation"))) : nullptr;
    if (!fn) return ThrottlingOptOut::Unavailable;
    // The flag in ControlMask and not in StateMask: this policy is ours to set,
    // and it is off, so the timer requests are always honoured.
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;
    return fn(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state) ? ThrottlingOptOut::Done
                                                                                  : ThrottlingOptOut::Refused;
#else
    return ThrottlingOptOut::NotApplicable;
#endif
}

}  // namespace platform
