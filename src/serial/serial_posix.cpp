// The POSIX serial port over standalone Asio, and the system's port listing
// (QSerialPortInfo).

#include "serial/serial.h"

#include "serial/serial_internal.h"
#include "text/text.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/serial_port.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial::detail {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = SerialError::Kind;

std::string os_message(int err) { return std::system_category().message(err); }

// The kind of a failed open, decided from the error number alone: OS texts are
// translated and differ between systems, the numbers do not.
// EACCES/EPERM on a tty mean the user lacks the right to it (not in the group that
// owns it); only a refused lock or exclusive mode (EBUSY, EWOULDBLOCK) means that
// another program holds it.
Kind open_kind(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return Kind::NotPermitted;
    case EBUSY:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return Kind::AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Kind::NotFound;
    default:
        return Kind::Other;
    }
}

std::string describe_errno(int err) { return os_error_text(open_kind(err), err, os_message(err)); }

[[noreturn]] void throw_open_error(const std::string& device, int err, const std::string& note = {}) {
    std::string msg = "could not open port " + device + ": " + describe_errno(err);
    if (!note.empty()) msg += " (" + note + ")";
    throw SerialError(open_kind(err), msg);
}

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Milliseconds left until deadline for poll(), rounded up so a wait never ends early.
int ms_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

class PosixPort final : public Port {
public:
    PosixPort(std::string device, int baud, double read_timeout, double write_timeout)
        : device_(std::move(device)),
          baud_(baud),
          read_timeout_(clamp_timeout(read_timeout)),
          write_timeout_(clamp_timeout(write_timeout)),
          port_(io_) {}

    ~PosixPort() override { close(); }

    void open_device() {
        const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            throw_open_error(device_, err, err == EBUSY ? "the port is in use by another program" : "");
        }

        // Exclusive use before anything touches the line settings, so a refused
        // open never disturbs the program that holds the port. TIOCEXCL refuses
        // later opens by other users; root ignores it, the lock refuses root too.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            throw_open_error(device_, err, err == EWOULDBLOCK ? "the port is in use by another program" : "");
        }
        if (::ioctl(fd, TIOCEXCL) != 0) {
            const int err = errno;
            ::close(fd);
            throw_open_error(device_, err);
        }

        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            const int err = errno;
            ::close(fd);
            throw_open_error(device_, err);
        }
        ::cfmakeraw(&tio);
        tio.c_cflag |= CREAD | CLOCAL;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            const int err = errno;
            ::close(fd);
            throw_open_error(device_, err);
        }

        std::error_code ec;
        port_.assign(fd, ec);
        if (ec) {
            ::close(fd);
            throw SerialError(Kind::Other, "could not open port " + device_ + ": " + ec.message());
        }
        using base = asio::serial_port_base;
        port_.set_option(base::baud_rate(static_cast<unsigned int>(baud_)), ec);
        if (!ec) port_.set_option(base::character_size(8), ec);
        if (!ec) port_.set_option(base::parity(base::parity::none), ec);
        if (!ec) port_.set_option(base::stop_bits(base::stop_bits::one), ec);
        if (!ec) port_.set_option(base::flow_control(base::flow_control::none), ec);
        if (ec) {
            const int err = ec.value();
            close();
            throw_open_error(device_, err, "cannot configure " + text::integer_text(baud_) + " baud 8N1");
        }

        // Many USB CDC firmwares stay silent until DTR is up. Ports without modem
        // lines (ptys, some adapters) refuse the ioctl; that is no reason to fail.
        int lines = TIOCM_DTR | TIOCM_RTS;
        (void)::ioctl(fd, TIOCMBIS, &lines);
    }

    void write(const bytes& data) override {
        const int fd = handle();
        const auto deadline = deadline_after(write_timeout_);
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) io_failure("write to", errno);
            // Output queue full: wait for room until the write time-out.
            const int left = ms_left(deadline);
            if (left == 0) throw_write_timeout();
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, left);
            if (r < 0) {
                if (errno == EINTR) continue;
                io_failure("write to", errno);
            }
            if (r == 0) throw_write_timeout();
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) hang_up();
        }
    }

    bytes read(std::size_t n) override {
        const int fd = handle();
        bytes out;
        if (n == 0) return out;
        const auto deadline = deadline_after(read_timeout_);
        char buf[4096];
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, ms_left(deadline));
            if (r < 0) {
                if (errno == EINTR) continue;
                io_failure("read from", errno);
            }
            if (r == 0) break;  // read time-out: return what came
            if (p.revents & POLLIN) {
                const std::size_t want = std::min(sizeof buf, n - out.size());
                const ssize_t got = ::read(fd, buf, want);
                if (got > 0) {
                    out.append(buf, static_cast<std::size_t>(got));
                    continue;
                }
                if (got == 0) hang_up();  // readable but no data: the device went away
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                io_failure("read from", errno);
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) hang_up();
        }
        return out;
    }

    void discard_input() override { flush(TCIFLUSH); }
    void discard_output() override { flush(TCOFLUSH); }

    void close() override {
        if (!port_.is_open()) return;
        const int fd = port_.native_handle();
        // The last commands (a run's zeroing) may still be on their way: they get the
        // write time-out to leave. What a wedged USB device has not taken by then is
        // dropped, or the close would wait for it in the driver (30 s for USB ACM).
        if (!output_drained(fd, write_timeout_)) (void)::tcflush(fd, TCOFLUSH);
        (void)::ioctl(fd, TIOCNXCL);
        std::error_code ec;
        port_.close(ec);  // also releases the lock
    }

    bool is_open() const override { return port_.is_open(); }

    std::string text() const override {
        return port_text(device_, is_open(), baud_, read_timeout_, write_timeout_);
    }

private:
    int handle() {
        if (!port_.is_open()) throw SerialError(Kind::NotOpen, "port is not open");
        return port_.native_handle();
    }

    // Waits at most limit_s for the driver's output queue to empty; false when it did not.
    // A queue the driver cannot report counts as empty.
    static bool output_drained(int fd, double limit_s) {
        const auto deadline = deadline_after(limit_s);
        for (;;) {
            int queued = 0;
            if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void flush(int queue) {
        const int fd = handle();
        if (::tcflush(fd, queue) != 0) io_failure("flush of", errno);
    }

    [[noreturn]] void io_failure(const char* what, int err) {
        throw SerialError(Kind::Io, std::string(what) + " " + device_ + " failed: " + describe_io(err));
    }
    [[noreturn]] void hang_up() {
        throw SerialError(Kind::Io, device_ + " was disconnected (hang-up on the port)");
    }
    [[noreturn]] void throw_write_timeout() {
        throw SerialError(Kind::Timeout, "write to " + device_ + " timed out after " + text::number_text(write_timeout_) + " s");
    }
    static std::string describe_io(int err) { return os_error_text(Kind::Io, err, os_message(err)); }

    std::string device_;
    int baud_;
    double read_timeout_;
    double write_timeout_;
    asio::io_context io_;
    asio::serial_port port_;
};

}  // namespace

std::unique_ptr<Port> open_system(const std::string& device, int baud, double read_timeout, double write_timeout) {
    auto port = std::make_unique<PosixPort>(device, baud, read_timeout, write_timeout);
    port->open_device();
    return port;
}

std::vector<PortInfo> list_system_ports() {
    std::vector<PortInfo> out;
    const auto infos = QSerialPortInfo::availablePorts();
    out.reserve(static_cast<std::size_t>(infos.size()));
    for (const QSerialPortInfo& info : infos) {
        PortInfo p;
        p.device = info.systemLocation().toStdString();
        if (info.hasVendorIdentifier()) p.vid = info.vendorIdentifier();
        if (info.hasProductIdentifier()) p.pid = info.productIdentifier();
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace serial::detail
