#pragma once
// The serial-port layer: one open port used by one thread at a time, and the
// system's port listing. A test backend may replace both (see set_backend).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace serial {

using bytes = std::string;  // raw bytes; std::string keeps them and compares them

struct PortInfo {
    std::string device;
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
};

class SerialError : public std::runtime_error {
public:
    // AccessDenied: another program holds the port. NotPermitted: nobody holds it,
    // but this user may not open it (no right to the device). Io: a read, write or
    // discard failed on an open port (the device went away).
    enum class Kind { NotFound, AccessDenied, Timeout, NotOpen, Io, Other, NotPermitted };
    SerialError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class Port {
public:
    virtual ~Port() = default;
    // Sends all bytes or throws SerialError (also when the write time-out passes):
    // a command is never sent in part.
    virtual void write(const bytes& data) = 0;
    // Returns once n bytes have arrived, or with fewer (maybe none) when the read time-out passes.
    virtual bytes read(std::size_t n) = 0;
    virtual void discard_input() = 0;
    virtual void discard_output() = 0;
    // The system ports drop pending output first, so a device that stopped taking
    // data cannot hold the close in the driver's drain wait. Closing twice is harmless.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // One-line description, written to the console after each open.
    virtual std::string text() const = 0;
};

// Opens device at baud, 8N1, no flow control, DTR and RTS asserted, exclusive use.
// Time-outs in seconds. Throws SerialError on failure; its text names the error kind:
// a port held by another program always reads as a permission error, a port the user
// has no right to never does.
std::unique_ptr<Port> open(const std::string& device, int baud, double read_timeout, double write_timeout);

// Every serial port of the system, in the system's order. Throws on failure.
std::vector<PortInfo> list_ports();

// A replaceable backend (tests). Unset members fall back to the real implementation.
struct Backend {
    std::function<std::unique_ptr<Port>(const std::string&, int, double, double)> open;
    std::function<std::vector<PortInfo>()> list_ports;
};
void set_backend(Backend backend);
void reset_backend();

}  // namespace serial
