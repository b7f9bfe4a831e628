#pragma once
// What the per-OS port files (serial_posix.cpp, serial_windows.cpp) share with the
// common part (serial.cpp): the system port and listing each of them provides, and
// the helpers that make their texts alike. Not for use outside src/serial and its tests.

#include "serial/serial.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serial::detail {

// Provided by the file of the OS the program is built for.
std::unique_ptr<Port> open_system(const std::string& device, int baud, double read_timeout, double write_timeout);
std::vector<PortInfo> list_system_ports();

// "PermissionError(16, 'Device or resource busy')": the kind by name (PermissionError
// for a port held by another program, FileNotFoundError for a missing one, OSError
// for everything else, a missing right to the port included), the system's error
// number and its message. A held port thus always reads as a permission error.
std::string os_error_text(SerialError::Kind kind, long long code, const std::string& os_message);

// "serial port COM5 (open), 115200 baud 8N1, no flow control, read time-out 1 s, write time-out 1 s"
std::string port_text(const std::string& device, bool open, int baud, double read_timeout, double write_timeout);

// A time-out in seconds as the ports use it: negative and NaN give 0.
double clamp_timeout(double seconds);

// The USB vendor and product ids in a Windows hardware or instance id such as
// "USB\VID_2341&PID_0070&REV_0100" or "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000":
// "VID_" and "PID_" (any case), each followed by four hex digits. Both are needed.
std::optional<std::pair<std::uint16_t, std::uint16_t>> usb_ids_from_hardware_id(std::string_view id);

// The kind of a failed open on Windows, from the Win32 error code alone (the texts are
// translated, and Wine's differ from Windows'). A COM port is exclusive, so a refusal
// means that another program has it open; drivers refuse with ERROR_ACCESS_DENIED or
// ERROR_SHARING_VIOLATION, and both read as the held port they are.
SerialError::Kind win32_open_kind(unsigned long code);

// The Windows port listing from its two sources: SetupAPI's ports first, with their
// ids, then, without ids, each name of the SERIALCOMM device map that SetupAPI did not
// list (some vendor and virtual drivers publish their ports only there). A name is
// listed once; names compare without regard to case, as Windows compares them.
std::vector<PortInfo> merge_port_listings(std::vector<PortInfo> setupapi, const std::vector<std::string>& serialcomm);

}  // namespace serial::detail
