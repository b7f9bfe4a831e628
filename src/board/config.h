#pragma once
// Values that tune the board link, the probe, the recovery and the timing of a run.
// Changed here and nowhere else.

#include <QString>

namespace config {

inline constexpr int BAUD_RATE = 115200;
inline constexpr double TIMEOUT = 1.0;
inline constexpr double WRITE_TIMEOUT = 1.0;
inline constexpr int ADC_AVERAGE_READING = 50;
inline constexpr double READ_PACING_S = 0.0;
inline constexpr int IO_RETRY = 4;
inline constexpr int RECONNECT_ATTEMPTS = 20;
inline constexpr double RECONNECT_DELAY = 0.5;
inline constexpr double RECONNECT_SETTLE = 0.2;
// The firmware's reply to the probe; a build setting (CMake cache HANDSHAKE).
inline constexpr char HANDSHAKE[] = BRIMO_HANDSHAKE;
static_assert(sizeof(HANDSHAKE) == 8, "HANDSHAKE must be exactly 7 bytes");
inline constexpr bool VERBOSE_IO = false;
inline constexpr double PROBE_TIMEOUT_S = 3.0;
inline constexpr bool AUTO_RECOVER = false;
inline constexpr double RECOVERY_WAIT_S = 25.0;
inline constexpr double RECOVERY_POLL_S = 1.0;
inline constexpr double DFU_DETACH_TIMEOUT_S = 20.0;
inline constexpr int ROUNDNUM = 4;
inline constexpr int TIMER_INTERVAL = 10;

// Absolute path of relative_path inside the program folder (not tested for existence).
QString resource_path(const QString& relative_path);

}  // namespace config
