/*
 * Simulates the board for tests: one thread per BoardSim reads newline-ended commands from a
 * memory channel or a pseudo terminal, keeps the DAC codes, and answers a measurement with the
 * current that a device model gives for them. Test calls that touch the port or the timers are
 * queued to that thread and waited for, and lines from the control path are queued to it as well;
 * plain settings are written directly under the sim's mutex. The port buffers, timers and wire
 * thus belong to the sim thread, apart from setup before it starts and teardown after it is
 * joined. ListingSeam puts the ports of chosen sims into the port listing.
 */
#include "support/board_sim.h"

#include "board/config.h"
#include "support/sim_port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

// The explicit length drops just the array's last element, the terminating NUL of a string
// literal. HANDSHAKE has to stay an array: sizeof on a pointer would give the pointer's size.
std::string handshake_bytes() { return std::string(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1); }

std::string wrong_probe_bytes() {
    std::string s = handshake_bytes();
    for (char& c : s) c = (c == '?') ? '!' : '?';
    return s;
}

// A fresh private folder under the system's temp folder.
std::string make_folder() {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    // Two draws from the random device fill the upper and lower half of the 64-bit seed, which
    // makes it unlikely that test processes running in parallel try the same names.
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "brimosim-";
        // The minus one keeps the array's terminating NUL out of the choice, leaving 36
        // characters.
        for (int i = 0; i < 8; ++i) name.push_back(digits[gen() % (sizeof digits - 1)]);
        std::error_code ec;
        // An existing folder gives false with ec clear, and the loop tries another name. A real
        // error, such as a missing write permission, would repeat on each attempt, so it throws at
        // once.
        if (std::filesystem::create_directory(base / name, ec)) return (base / name).string();
        if (ec) throw std::system_error(ec, "board sim: cannot make a folder in " + base.string());
    }
    throw std::runtime_error("board sim: no free folder name in " + base.string());
}

// The lines of a byte stream, one call per complete line (without its LF).
class LineSplitter {
public:
    // Bytes after the last LF stay in buf_ for the next call: "ab\ncd" hands on "ab" and keeps
    // "cd", and a later "e\n" then gives "cde". One call can hand on several lines or none.
    template <typename F>
    void feed(const char* data, std::size_t n, F&& on_line) {
        buf_.append(data, n);
        std::size_t pos;
        while ((pos = buf_.find('\n')) != std::string::npos) {
            std::string line = buf_.substr(0, pos);
            // The line leaves the buffer before the callback runs, so a callback that throws does
            // not get the same line again.
            buf_.erase(0, pos + 1);
            on_line(std::move(line));
        }
    }
    // The stream ended: what is left is a line too.
    template <typename F>
    void finish(F&& on_line) {
        if (!buf_.empty()) on_line(std::move(buf_));
        // A moved-from string has an unspecified value; clearing it makes the splitter usable for
        // a new stream.
        buf_.clear();
    }

private:
    std::string buf_;
};

#if !defined(_WIN32)
[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::system_category(), "board sim: " + what);
}

// Reads the present flags first and adds to them, since F_SETFL and F_SETFD replace the whole set.
// When the read fails, nothing is set.
void set_flags(int fd, int fl_add, int fd_add) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | fl_add);
    const int fdf = ::fcntl(fd, F_GETFD);
    if (fdf >= 0) ::fcntl(fd, F_SETFD, fdf | fd_add);
}

// Takes the descriptor by reference and leaves -1 behind, so closing twice does nothing and cannot
// hit a number the system has since given to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
#endif

}  // namespace

Transport default_transport() {
    // A misspelt value must not quietly test the other transport.
    const char* v = std::getenv("BRIMO_SIM_TRANSPORT");
    // An unset variable and an empty one both mean the platform's default, which is memory on
    // Windows and pty elsewhere.
    const std::string value = v ? v : "";
    if (value == "memory") return Transport::Memory;
    if (value == "pty") return Transport::Pty;
    if (!value.empty()) throw std::invalid_argument("board sim: BRIMO_SIM_TRANSPORT must be pty or memory, not '" + value + "'");
#if defined(_WIN32)
    return Transport::Memory;
#else
    return Transport::Pty;
#endif
}

// ---------------------------------------------------------------- conversions

double bias_volts(int code) { return 10.0 * (1.0 - static_cast<double>(code) / 2048.0); }

// Linear in the code: 0 gives no current and 2048 gives 2048 * 2 / 40960000 = 100 microamps.
double base_current_amps(int code) { return static_cast<double>(code) * 2.0 / (4096.0 * 10000.0); }

// Turns one current into four readings, each with the gain of its own channel. Zero current gives
// the rounded ADC_CUT in all four, and currents of opposite sign move the readings to opposite
// sides of it.
Frame encode_current(double amps) {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined
    // behaviour.
    if (std::isnan(amps)) amps = 0.0;
    Frame f{};
    for (std::size_t k = 0; k < 4; ++k) {
        double r = std::round(ADC_CUT + amps * GAIN_ADC[k] / V_REF * ADC_RES);
        // Saturates at the ends of 16 bits. It has to come before the cast, because converting a
        // double outside the target's range is undefined.
        r = std::clamp(r, 0.0, 65535.0);
        f[k] = static_cast<std::uint16_t>(r);
    }
    return f;
}

// Low byte first, whatever the host's byte order: 0x1234 goes out as 0x34, 0x12. Four values make
// the 8 bytes of a full frame.
std::string frame_bytes(const Frame& frame) {
    std::string out;
    out.reserve(8);
    for (std::uint16_t v : frame) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return out;
}

// ---------------------------------------------------------------- models

namespace {

// Ohm's law on the voltage of code 1; codes 2 and 3 have no effect. With 1000 ohms, code 0 gives
// 10 mA, code 2048 gives 0 and higher codes give negative current.
class Resistor final : public DeviceModel {
public:
    explicit Resistor(double ohms) : ohms_(ohms) {}
    double current(const Codes& c) override { return bias_volts(c.c1) / ohms_; }

private:
    double ohms_;
};

// Square-law transistor with code 1 as drain voltage and code 2 as gate voltage, both against the
// source. It conducts in both directions by treating the lower terminal as the source.
class Fet final : public DeviceModel {
public:
    explicit Fet(FetParams p) : p_(p) {}
    double current(const Codes& c) override {
        double vds = bias_volts(c.c1);
        double vgs = bias_volts(c.c2);
        double sign = 1.0;
        if (vds < 0.0) {  // drain and source swap roles
            // The gate voltage is now counted from the old drain, so this line needs vds while it
            // is still negative. With vds = -2 and vgs = 3 it gives vgs = 5, then vds = 2, and the
            // sign turns the result back.
            vgs -= vds;
            vds = -vds;
            sign = -1.0;
        }
        const double vov = vgs - p_.vth;
        if (vov <= 0.0) return 0.0;
        // The same factor applies to both regions below. At vds = vov both formulas give k * vov *
        // vov / 2 times this factor, so the curve has no jump where they meet.
        const double clm = 1.0 + p_.lambda * vds;
        if (vds < vov) return sign * p_.k * (vov * vds - vds * vds / 2.0) * clm;
        return sign * p_.k / 2.0 * vov * vov * clm;
    }

private:
    FetParams p_;
};

// Bipolar transistor with code 1 as collector voltage and code 3 as base current. It gives no
// current for a collector voltage of zero or below, or without base current.
class Bjt final : public DeviceModel {
public:
    explicit Bjt(BjtParams p) : p_(p) {}
    double current(const Codes& c) override {
        const double ib = base_current_amps(c.c3);
        const double vce = bias_volts(c.c1);
        if (vce <= 0.0 || ib <= 0.0) return 0.0;
        // The exponential lets the current rise smoothly from zero: at vce = v_sat it has reached
        // about 63 percent, and after a few v_sat the early term's slow slope is what remains.
        return p_.beta * ib * (1.0 + vce / p_.early) * (1.0 - std::exp(-vce / p_.v_sat));
    }

private:
    BjtParams p_;
};

// Hands the raw codes to a function from the test. BoardSim calls it with its mutex held, so the
// function must not call BoardSim methods that lock that mutex, such as codes() or trace().
class Custom final : public DeviceModel {
public:
    explicit Custom(std::function<double(int, int, int)> f) : f_(std::move(f)) {}
    double current(const Codes& c) override { return f_(c.c1, c.c2, c.c3); }

private:
    std::function<double(int, int, int)> f_;
};

}  // namespace

double Memristor::current(const Codes& codes) {
    // The model has a lock of its own because a test reads the conductance and the counters
    // directly, without going through BoardSim's mutex.
    std::lock_guard<std::mutex> lock(m_);
    return g_ * bias_volts(codes.c1);
}

// Each write to target 1 counts as one pulse, also when the code is the same as before. Writes to
// the other targets change nothing.
void Memristor::on_dac(int target, const Codes& codes) {
    if (target != 1) return;
    const double v = bias_volts(codes.c1);
    std::lock_guard<std::mutex> lock(m_);
    if (v >= p_.v_set_threshold) {
        // Moves by a fraction of the distance left, so with a step between 0 and 1 the value nears
        // g_max without passing it. From 1 towards 9 with step 0.5 it goes to 5, then 7, then 8.
        g_ += p_.step * (p_.g_max - g_);
        ++sets_;
    } else if (v <= p_.v_reset_threshold) {
        // The mirror image towards g_min. Voltages strictly between the two thresholds only read
        // the device and leave g_ alone.
        g_ -= p_.step * (g_ - p_.g_min);
        ++resets_;
    }
}

double Memristor::conductance() const {
    std::lock_guard<std::mutex> lock(m_);
    return g_;
}
int Memristor::set_pulses() const {
    std::lock_guard<std::mutex> lock(m_);
    return sets_;
}
int Memristor::reset_pulses() const {
    std::lock_guard<std::mutex> lock(m_);
    return resets_;
}

ModelPtr resistor(double ohms) { return std::make_shared<Resistor>(ohms); }
ModelPtr fet(FetParams p) { return std::make_shared<Fet>(p); }
ModelPtr bjt(BjtParams p) { return std::make_shared<Bjt>(p); }
// Returns the concrete type, unlike the other factories, so that a test can hand it to the sim and
// still read its conductance and pulse counts.
std::shared_ptr<Memristor> memristor(MemristorParams p) { return std::make_shared<Memristor>(p); }
ModelPtr custom(std::function<double(int, int, int)> f) { return std::make_shared<Custom>(std::move(f)); }

// ---------------------------------------------------------------- transports

// The port as the sim thread sees it. open/close/wait/send run in the sim
// thread (or before it starts and after it ends); wake from any thread.
class detail::Wire {
public:
    virtual ~Wire() = default;
    // The name of a port that has not existed before.
    virtual std::string fresh_name() = 0;
    // Takes the place of a port that is still open: both wires close the old one first.
    virtual void open(const std::string& name) = 0;
    virtual void close() = 0;
    virtual void wake() = 0;
    // Sleeps until a wake-up, bytes from the client, room for pending output
    // (want_write) or the deadline; appends the client's bytes to `in`.
    // False when the wire is broken for good.
    virtual bool wait(std::optional<Clock::time_point> deadline, bool want_write, std::string& in) = 0;
    // Sends what goes now; the rest stays in `out`.
    virtual void send(std::string& out) = 0;
    // Bytes sent that wait on the client's side, unread; 0 while closed.
    virtual std::size_t client_pending() = 0;
};

namespace {

// Wire within the process: it publishes a channel under a name for the client side to find. Every
// channel gets the same wake object, so the sim thread waits on one thing however often the port
// is replaced.
class MemoryWire final : public detail::Wire {
public:
    std::string fresh_name() override { return mem::new_name(); }
    void open(const std::string& name) override {
        close();
        ch_ = std::make_shared<mem::Channel>(name, wake_);
        mem::publish(ch_);
    }
    void close() override {
        // Withdrawn before the pointer goes, as the registry is told which channel to drop.
        if (ch_) mem::withdraw(ch_);
        ch_.reset();
    }
    void wake() override { wake_->notify(); }
    bool wait(std::optional<Clock::time_point> deadline, bool, std::string& in) override {
        wake_->wait(deadline);
        // The port may be closed while the sim thread still waits for timers and requests; then
        // there is no input to take, and that is no failure.
        if (ch_) ch_->take_input(in);
        return true;
    }
    void send(std::string& out) override {
        if (ch_) ch_->send(out);
    }
    std::size_t client_pending() override { return ch_ ? ch_->client_pending() : 0; }
    ~MemoryWire() override { close(); }

private:
    const std::shared_ptr<mem::Wake> wake_ = std::make_shared<mem::Wake>();
    std::shared_ptr<mem::Channel> ch_;
};

#if !defined(_WIN32)
// Wire over a pseudo terminal: the sim talks on the master, and the client opens the slave through
// a symlink in the sim's folder. The wire keeps the slave open itself, so a client that closes the
// port does not hang up the master.
class PtyWire final : public detail::Wire {
public:
    explicit PtyWire(std::string folder) : folder_(std::move(folder)) {
        // Non-blocking at both ends: a wake-up must not stall its caller when the pipe is full,
        // and the loop in wait() that empties the pipe ends only because an empty pipe returns an
        // error.
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) fail_errno("pipe2");
    }
    ~PtyWire() override {
        close();
        close_fd(wake_[0]);
        close_fd(wake_[1]);
    }

    // The counter only goes up, so a name is not handed out twice by this wire; the private folder
    // keeps it apart from other sims.
    std::string fresh_name() override { return folder_ + "/ttyBRIMO" + std::to_string(next_index_++); }

    void open(const std::string& name) override {
        close();
        int m = -1;
        int s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) fail_errno("openpty");
        termios tio{};
        // Raw mode is set before the name appears. In the default mode the terminal would echo the
        // sim's answers back to it, change line ends and hold input until a full line.
        if (::tcgetattr(s, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(s, TCSANOW, &tio);
        }
        // Only the master, which the sim thread reads and writes, becomes non-blocking.
        // Close-on-exec on both keeps a child process from holding the port open after close().
        set_flags(m, O_NONBLOCK, FD_CLOEXEC);
        set_flags(s, 0, FD_CLOEXEC);
        char pts[128] = {};
        if (::ptsname_r(m, pts, sizeof pts) != 0) {
            ::close(m);
            ::close(s);
            fail_errno("ptsname");
        }
        ::unlink(name.c_str());
        // The link comes last, so whoever finds the name reaches a terminal that is already set
        // up.
        if (::symlink(pts, name.c_str()) != 0) {
            ::close(m);
            ::close(s);
            fail_errno("symlink " + name);
        }
        // The members are set only after every step has worked. A failed open thus leaves the wire
        // closed, and its own two descriptors are closed on the way out.
        master_ = m;
        slave_ = s;
        link_ = name;
    }

    void close() override {
        // master_ is -1 exactly when no port is open, so a second close does nothing. The link
        // goes before the descriptors, so the name does not lead to a terminal that is already
        // gone.
        if (master_ < 0) return;
        ::unlink(link_.c_str());
        close_fd(master_);
        close_fd(slave_);
    }

    void wake() override {
        const char c = 1;
        // The result does not matter: a full pipe already holds bytes that will end the next poll.
        // A byte written while the sim thread is busy stays there, so the wake-up is not lost.
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }

    bool wait(std::optional<Clock::time_point> deadline, bool want_write, std::string& in) override {
        const auto now = Clock::now();
        pollfd fds[2];
        nfds_t nfds = 0;
        fds[nfds++] = {wake_[0], POLLIN, 0};
        // During the quiet time after a hang-up the master is left out of the poll, as it would
        // report the hang-up at once each time and keep the thread spinning.
        const bool use_master = master_ >= 0 && now >= master_quiet_until_;
        // Shortens the sleep to the end of the quiet time, so the master gets polled again even
        // when no other deadline is set.
        if (master_ >= 0 && !use_master && (!deadline || master_quiet_until_ < *deadline)) deadline = master_quiet_until_;
        if (use_master) fds[nfds++] = {master_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};

        int timeout = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            // A deadline that has passed polls without sleeping. What is left is rounded up, so
            // 0.3 ms becomes 1 ms; rounding down to 0 would spin until the deadline. Without a
            // deadline the -1 sleeps until something happens.
            timeout = left <= Clock::duration::zero()
                          ? 0
                          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        const int r = ::poll(fds, nfds, timeout);
        if (r < 0) {
            // A signal counts as an empty wake-up: the caller's loop works out its deadline anew
            // and waits again.
            if (errno == EINTR) return true;
            std::perror("board sim: poll");
            return false;
        }
        char buf[4096];
        if (fds[0].revents & POLLIN) {
            // Takes all waiting bytes, so many wake-ups end in one pass of the loop. Nothing is
            // lost, because each pass takes over the whole request queue.
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        if (use_master && nfds == 2) {
            const short ev = fds[1].revents;
            if (ev & POLLIN) {
                // One read per call is enough: poll reports bytes that remain, and the next wait()
                // returns for them at once.
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) in.append(buf, static_cast<std::size_t>(n));
            } else if (ev & (POLLHUP | POLLERR)) {
                // Should not happen while we hold the slave; never spin on it.
                master_quiet_until_ = Clock::now() + std::chrono::milliseconds(5);
            }
        }
        return true;
    }

    void send(std::string& out) override {
        // Loops because a write may take only part of the data. With the port closed nothing is
        // sent and `out` keeps its content.
        while (master_ >= 0 && !out.empty()) {
            const ssize_t n = ::write(master_, out.data(), out.size());
            if (n > 0) {
                out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // full (EAGAIN): wait for POLLOUT; other errors: dropped with the pty
        }
    }

    // The slave's input queue, which the client's reads take from and its
    // discards drop: the same queue whoever holds the other end.
    std::size_t client_pending() override {
        int n = 0;
        // No open port or a failed query counts as nothing pending.
        if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0 || n < 0) return 0;
        return static_cast<std::size_t>(n);
    }

private:
    const std::string folder_;
    int next_index_ = 0;
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
    int wake_[2] = {-1, -1};
    // Starts at the clock's epoch, so the master is polled from the first wait on.
    Clock::time_point master_quiet_until_{};
};
#endif

}  // namespace

// ---------------------------------------------------------------- control path

#if !defined(_WIN32)
// A FIFO in the sim's folder, read by a thread of its own that hands each line on.
class detail::Control {
public:
    Control(const std::string& folder, std::function<void(std::string)> on_line)
        : path_(folder + "/control"), on_line_(std::move(on_line)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) fail_errno("mkfifo " + path_);
        // Non-blocking, as a plain open for reading would hang until some writer came.
        fifo_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_ < 0) fail_errno("open " + path_);
        // Our own writer, so the FIFO never reports hang-up between writers.
        keep_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The order of the two opens matters: opening a FIFO for writing without blocking fails
        // with ENXIO while nobody has it open for reading.
        if (keep_ < 0) {
            close_fd(fifo_);
            fail_errno("open " + path_);
        }
        if (::pipe2(stop_, O_NONBLOCK | O_CLOEXEC) != 0) {
            close_fd(fifo_);
            close_fd(keep_);
            fail_errno("pipe2");
        }
        // Started last, when all descriptors it polls exist. From here on the callback may run at
        // any time, on this thread.
        thread_ = std::thread([this] { run(); });
    }
    ~Control() {
        const char c = 1;
        // The stop byte ends the poll, the join waits for the thread, and only then do the
        // descriptors go. Closed earlier, their numbers could be reused while the thread still
        // polls them.
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], &c, 1);
        if (thread_.joinable()) thread_.join();
        close_fd(fifo_);
        close_fd(keep_);
        close_fd(stop_[0]);
        close_fd(stop_[1]);
    }
    const std::string& path() const { return path_; }

private:
    void run() {
        char buf[4096];
        // One splitter serves all writers for the thread's whole life; text without an LF waits
        // until a later write brings one.
        LineSplitter lines;
        for (;;) {
            pollfd fds[2] = {{stop_[0], POLLIN, 0}, {fifo_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                std::perror("board sim: poll on the control FIFO");
                return;
            }
            // Checked before the FIFO, so a stop wins over lines that are still unread.
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                // Reads until the non-blocking FIFO is empty; each complete line goes to the
                // callback from within feed().
                ssize_t n;
                while ((n = ::read(fifo_, buf, sizeof buf)) > 0) lines.feed(buf, static_cast<std::size_t>(n), on_line_);
            }
        }
    }

    const std::string path_;
    const std::function<void(std::string)> on_line_;
    int fifo_ = -1;
    int keep_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};
#else
// A named pipe with a few instances listening at once (overlapped), served by a
// thread of its own: while it reads one writer's lines, the next writers already
// connect. A writer's last line counts also without its LF.
class detail::Control {
public:
    explicit Control(std::function<void(std::string)> on_line) : on_line_(std::move(on_line)) {
        // Counts over all sims of the process, so two of them get different pipe names; the
        // process id in the name tells processes apart.
        static std::atomic<int> counter{0};
        path_ = "\\\\.\\pipe\\brimosim-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
        // A manual-reset event stays signalled once set, so the stop is seen both by the wait
        // between writers and by the wait in the middle of a read.
        stop_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!stop_) fail("CreateEvent");
        for (Instance& in : instances_) {
            in.event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!in.event) fail("CreateEvent");
            in.pipe = ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 4096,
                                         0, nullptr);
            if (in.pipe == INVALID_HANDLE_VALUE) fail("CreateNamedPipe " + path_);
            if (!listen(in)) fail("ConnectNamedPipe " + path_);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Control() {
        ::SetEvent(stop_);
        // Joined before release(), because the thread uses the same handles and instances.
        if (thread_.joinable()) thread_.join();
        release();
    }
    const std::string& path() const { return path_; }

private:
    struct Instance {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        OVERLAPPED ov{};
        bool pending = false;  // an overlapped call uses ov
    };

    // Gives up in the constructor: what was made goes, the error stays the first one.
    [[noreturn]] void fail(const std::string& what) {
        // Read first, as the calls in release() can overwrite the thread's last error.
        const DWORD err = ::GetLastError();
        release();
        throw std::system_error(static_cast<int>(err), std::system_category(), "board sim: " + what);
    }

    // Readies the structure for one overlapped call. The call before it must have ended, since the
    // system writes to ov while a call is under way.
    void start(Instance& in) {
        in.ov = OVERLAPPED{};
        ::ResetEvent(in.event);
        in.ov.hEvent = in.event;
    }

    // Waits for a writer without blocking; the instance's event fires when one is there.
    bool listen(Instance& in) {
        start(in);
        // A connection that is there at once sets the event by hand, so run() finds every writer
        // the same way, through the instance's event.
        if (::ConnectNamedPipe(in.pipe, &in.ov)) {
            ::SetEvent(in.event);
            return true;
        }
        switch (::GetLastError()) {
        case ERROR_IO_PENDING: in.pending = true; return true;
        case ERROR_PIPE_CONNECTED:  // came before the call
        case ERROR_NO_DATA:         // came and went already
            ::SetEvent(in.event);
            return true;
        default: return false;
        }
    }

    void run() {
        HANDLE waits[1 + kInstances];
        waits[0] = stop_;
        // Index 0 is the stop event and instance i sits at i + 1. When several are signalled the
        // wait reports the lowest index, so a stop goes before any writer.
        for (std::size_t i = 0; i < kInstances; ++i) waits[i + 1] = instances_[i].event;
        for (;;) {
            const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(1 + kInstances), waits, FALSE, INFINITE);
            if (r == WAIT_OBJECT_0) return;
            if (r < WAIT_OBJECT_0 + 1 || r >= WAIT_OBJECT_0 + 1 + kInstances) {
                std::fprintf(stderr, "board sim: waiting on the control pipe failed (%lu)\n", static_cast<unsigned long>(::GetLastError()));
                return;
            }
            Instance& in = instances_[r - WAIT_OBJECT_0 - 1];
            // The connect has finished and no longer uses ov; serve() starts its reads with the
            // same structure.
            in.pending = false;
            if (!serve(in)) return;
            ::DisconnectNamedPipe(in.pipe);
            // The instance must be disconnected before it can listen for the next writer. The
            // other instances have kept listening meanwhile.
            if (!listen(in)) {
                std::fprintf(stderr, "board sim: ConnectNamedPipe failed (%lu)\n", static_cast<unsigned long>(::GetLastError()));
                return;
            }
        }
    }

    // Reads one writer to its end; false when asked to stop meanwhile.
    bool serve(Instance& in) {
        LineSplitter lines;
        char buf[4096];
        for (;;) {
            start(in);
            DWORD n = 0;
            BOOL ok = ::ReadFile(in.pipe, buf, sizeof buf, &n, &in.ov);
            // The read may finish at once or later. Only in the second case is there something to
            // wait for, and the stop event is waited for along with it.
            if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
                in.pending = true;
                HANDLE both[2] = {stop_, in.event};
                if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) return false;
                in.pending = false;
                ok = ::GetOverlappedResult(in.pipe, &in.ov, &n, FALSE);
            }
            if (!ok || n == 0) break;  // ERROR_BROKEN_PIPE: the writer closed its end
            lines.feed(buf, n, on_line_);
        }
        // This splitter belongs to one writer alone, so what is left at its end is a whole line
        // and cannot run into the next writer's text.
        lines.finish(on_line_);
        return true;
    }

    // After the thread: cancels what is still under way, then closes.
    void release() {
        for (Instance& in : instances_) {
            if (in.pipe != INVALID_HANDLE_VALUE) {
                // The system still holds ov during a pending call, so the call is cancelled and
                // its end awaited before the handle and the structure go.
                if (in.pending) {
                    DWORD n = 0;
                    ::CancelIoEx(in.pipe, &in.ov);
                    ::GetOverlappedResult(in.pipe, &in.ov, &n, TRUE);
                    in.pending = false;
                }
                ::CloseHandle(in.pipe);
                in.pipe = INVALID_HANDLE_VALUE;
            }
            if (in.event) ::CloseHandle(in.event);
            in.event = nullptr;
        }
        if (stop_) ::CloseHandle(stop_);
        stop_ = nullptr;
    }

    // With the stop event that makes 9 handles, well below the 64 that one wait accepts.
    static constexpr std::size_t kInstances = 8;
    std::string path_;
    const std::function<void(std::string)> on_line_;
    HANDLE stop_ = nullptr;
    std::array<Instance, kInstances> instances_;  // the thread's while it runs
    std::thread thread_;
};
#endif

// ---------------------------------------------------------------- BoardSim

BoardSim::BoardSim(ModelPtr model) : BoardSim(std::move(model), default_transport()) {}

// Without a model the sim gets the default resistor. The port is open before the constructor
// returns, so its name can be used right away.
BoardSim::BoardSim(ModelPtr model, Transport transport)
    : transport_kind_(transport), model_(model ? std::move(model) : resistor()) {
    folder_ = make_folder();
    try {
        if (transport == Transport::Memory) {
            wire_ = std::make_unique<MemoryWire>();
        } else {
#if defined(_WIN32)
            throw std::runtime_error("board sim: no pty transport on Windows");
#else
            wire_ = std::make_unique<PtyWire>(folder_);
#endif
        }
        open_port(wire_->fresh_name());
        // Runs on the control path's thread, so it only queues the line; the work is done on the
        // sim thread. Lines that come before that thread starts wait in the queue.
        auto on_line = [this](std::string line) {
            post([this, line = std::move(line)] { handle_control_line(line); });
        };
#if defined(_WIN32)
        control_ = std::make_unique<detail::Control>(on_line);
#else
        control_ = std::make_unique<detail::Control>(folder_, on_line);
#endif
        thread_ = std::thread(&BoardSim::thread_main, this);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the folder is
        // removed by hand. The control path goes first, because its thread wakes the wire.
        control_.reset();
        wire_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw;
    }
    // Counted only after everything has worked, so each call is matched by the one in the
    // destructor.
    if (transport_kind_ == Transport::Memory) backend::memory_sim_added();
}

BoardSim::~BoardSim() {
    control_.reset();  // no more requests from outside
    {
        std::lock_guard<std::mutex> lock(m_);
        // Set under the lock that the sim thread reads it under. The wake-up after it is needed,
        // as the thread may be sleeping without a deadline.
        stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    // With the thread joined, this thread may touch the wire and the buffers. The wire must go
    // after this call, which still uses it.
    close_port();
    wire_.reset();
    if (transport_kind_ == Transport::Memory) backend::memory_sim_removed();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void BoardSim::open_port(const std::string& name) {
    // The port is opened before it is announced, so a name that port_names() gives already exists.
    // close_port() goes the other way round: unlisted first, closed second.
    wire_->open(name);
    std::lock_guard<std::mutex> lock(m_);
    port_name_ = name;
    present_ = true;
}

void BoardSim::close_port() {
    {
        std::lock_guard<std::mutex> lock(m_);
        present_ = false;
    }
    wire_->close();
    // Half a command and answers not yet sent die with the port, so the next opening starts
    // without leftovers. The DAC codes stay, since losing the port is not a reboot.
    in_buf_.clear();
    out_buf_.clear();
    delayed_.clear();
}

void BoardSim::wake() { wire_->wake(); }

void BoardSim::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Queued under the lock, then woken outside it, so the sim thread does not wake only to
        // wait for the mutex.
        requests_.push_back(std::move(fn));
    }
    wake();
}

void BoardSim::run_sync(std::function<void()> fn) {
    // A command hook or a timer already runs on the sim thread. Waiting there for the queue would
    // block the one thread that empties it.
    if (on_sim_thread()) {
        fn();
        return;
    }
    // std::function needs something it can copy and a packaged_task can only be moved, so the task
    // is held by a shared pointer.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    std::future<void> done = task->get_future();
    post([task] { (*task)(); });
    // Blocks until the function has run and throws its exception here, in the caller. That wait is
    // also why callers may capture their locals by reference.
    done.get();
}

void BoardSim::thread_main() {
    std::string in;
    for (;;) {
        std::deque<std::function<void()>> todo;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_) break;
            // Takes the whole queue at once and runs it without the lock, because the functions
            // lock m_ themselves and may queue more.
            todo.swap(requests_);
        }
        for (auto& fn : todo) {
            try {
                fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "board sim: %s\n", e.what());
            }
        }

        // Timers and delayed answers that are due.
        auto now = Clock::now();
        for (std::size_t i = 0; i < timers_.size();) {
            if (timers_[i].due <= now) {
                // Moved out and erased before the call: the function may add timers, which can
                // move the list's storage under a reference to it.
                auto fn = std::move(timers_[i].fn);
                timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
                try {
                    fn();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "board sim: %s\n", e.what());
                }
                i = 0;  // fn may have changed the list
            } else {
                ++i;
            }
        }
        // Only the front is looked at, so delayed answers keep the order of their commands: one
        // with a shorter delay waits behind an earlier, slower one.
        while (!delayed_.empty() && delayed_.front().first <= now) {
            out_buf_ += delayed_.front().second;
            delayed_.pop_front();
        }
        flush_output();

        // Sleeps until the earliest timer or the front delayed answer; with neither, until a
        // wake-up or bytes from the client.
        std::optional<Clock::time_point> next;
        for (const auto& t : timers_)
            if (!next || t.due < *next) next = t.due;
        if (!delayed_.empty() && (!next || delayed_.front().first < *next)) next = delayed_.front().first;

        in.clear();
        // A broken wire ends the thread.
        if (!wire_->wait(next, !out_buf_.empty(), in)) break;
        if (!in.empty()) handle_input(in.data(), in.size());
        flush_output();
    }
}

void BoardSim::flush_output() { wire_->send(out_buf_); }

// A read can end in the middle of a command, so the rest stays in in_buf_. Only the LF is cut off:
// a CR before it stays in the line, and "p\r" is not taken as "p".
void BoardSim::handle_input(const char* data, std::size_t n) {
    in_buf_.append(data, n);
    std::size_t pos;
    while ((pos = in_buf_.find('\n')) != std::string::npos) {
        std::string line = in_buf_.substr(0, pos);
        in_buf_.erase(0, pos + 1);
        handle_line(line);
    }
}

void BoardSim::handle_line(const std::string& line) {
    std::optional<std::string> reply;
    std::function<void(const std::string&)> hook;
    ms delay{0};
    // One reading of the clock serves the trace, the silence check and the delay, so the three
    // agree for this command.
    const auto now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m_);
        // Every line is recorded, also unknown ones and those that come during silence. Lines and
        // times are added under one lock, so both lists keep the same length.
        trace_.push_back(line);
        trace_times_.push_back(now);
        trace_cv_.notify_all();
        hook = hook_;
        delay = delay_;
        const bool silent = silent_ || now < silent_until_;
        // A silent board does not just withhold answers: it leaves the codes and the model
        // untouched too.
        if (!silent) {
            if (line == "p") {
                reply = probe_reply_ ? *probe_reply_ : handshake_bytes();
            } else if (line.size() >= 3 && line[0] == 'd' && line[1] >= '1' && line[1] <= '3') {
                int code = 0;
                const char* first = line.data() + 2;
                const char* last = line.data() + line.size();
                const auto res = std::from_chars(first, last, code);
                // The number must fill the rest of the line, so "d12x" or a value too large for
                // int changes nothing.
                if (res.ec == std::errc() && res.ptr == last) {
                    const int target = line[1] - '0';
                    (target == 1 ? codes_.c1 : target == 2 ? codes_.c2 : codes_.c3) = code;
                    // The model hears of the write after the code is stored, and it hears of
                    // repeats of the same code as well.
                    model_->on_dac(target, codes_);
                }
            } else if (line == "a") {
                std::string frame = frame_bytes(frame_override_ ? *frame_override_ : encode_current(model_->current(codes_)));
                if (short_count_ != 0) {
                    // Only ever cuts: a length above the frame's 8 bytes leaves it whole. A
                    // positive count runs down to 0, while a negative one shortens every frame
                    // until it is set anew.
                    frame.resize(std::min<std::size_t>(short_length_, frame.size()));
                    if (short_count_ > 0) --short_count_;
                }
                reply = std::move(frame);
            }
        }
    }
    if (reply) {
        // The delay counts from when the command was handled. Without one the answer goes straight
        // to the output, ahead of answers that are still being delayed.
        if (delay > ms(0))
            delayed_.emplace_back(now + delay, std::move(*reply));
        else
            out_buf_ += *reply;
    }
    flush_output();
    // Called with m_ free and after the answer was given to the wire, so the hook may use the
    // sim's own methods; those that need the sim thread run directly.
    if (hook) {
        // Read the hook again under the call lock: once set_command_hook has returned,
        // a replaced hook is never called again (tests clear it before their captures die).
        std::lock_guard<std::mutex> call(hook_call_m_);
        {
            std::lock_guard<std::mutex> lock(m_);
            // Works on a copy, so a hook that replaces itself does not destroy the function that
            // is running.
            hook = hook_;
        }
        if (hook) hook(line);
    }
}

void BoardSim::handle_control_line(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    if (words.empty()) return;
    // A missing, malformed, negative or overflowing number gives the default instead of an error.
    auto number = [&](std::size_t k, long long dflt) -> long long {
        if (words.size() <= k) return dflt;
        long long v = 0;
        const auto& w = words[k];
        const auto res = std::from_chars(w.data(), w.data() + w.size(), v);
        return (res.ec == std::errc() && res.ptr == w.data() + w.size() && v >= 0) ? v : dflt;
    };
    const std::string& cmd = words[0];
    // "reboot" alone uses the silence set by set_reboot_silence, while "reboot 200" is silent for
    // 200 ms and "reboot x" for 0.
    if (cmd == "reboot") {
        if (words.size() > 1)
            do_reboot(ms(number(1, 0)));
        else
            do_reboot(std::nullopt);
    } else if (cmd == "vanish") {
        do_vanish();
    } else if (cmd == "reappear") {
        do_reappear(false);
    } else if (cmd == "reappear-new") {
        do_reappear(true);
    } else if (cmd == "vanish-reappear") {
        // The word may stand anywhere: in "vanish-reappear new" the second word is no number, so
        // the gap is 500 ms and the port still gets a new name.
        const bool new_name = std::find(words.begin(), words.end(), "new") != words.end();
        const ms gap(number(1, 500));
        do_vanish();
        // A timer rather than a sleep, so the sim thread goes on serving requests during the gap.
        timers_.push_back({Clock::now() + gap, [this, new_name] { do_reappear(new_name); }});
    } else if (cmd == "silent" && words.size() > 1) {
        // Every word but "on" switches the silence off.
        set_silent(words[1] == "on");
    } else {
        std::fprintf(stderr, "board sim: unknown control line '%s'\n", line.c_str());
    }
}

void BoardSim::do_vanish() { close_port(); }

// Works without a vanish before it, too: the open port is closed and a client connected to it
// loses it. The name survives in port_name_ while the port is away, which is how the same one can
// come back.
void BoardSim::do_reappear(bool new_name) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_);
        name = port_name_;
    }
    if (new_name) name = wire_->fresh_name();
    close_port();
    open_port(name);
}

// Restarts the board while the port stays open, so a client sees lost codes and a pause rather
// than a lost port.
void BoardSim::do_reboot(std::optional<ms> silent_for) {
    {
        std::lock_guard<std::mutex> lock(m_);
        codes_ = Codes{};
        ++reboot_count_;
        if (silent_) {
            ++reboots_while_silent_;
            // With reboots_to_revive_ at 2, the first reboot leaves the board silent and the
            // second ends it. At 0 or below, reboots do not end the silence.
            if (reboots_to_revive_ > 0 && reboots_while_silent_ >= reboots_to_revive_) {
                silent_ = false;
                reboots_while_silent_ = 0;
            }
        }
        // Set for a revived board as well, so it starts to answer only after this pause.
        silent_until_ = Clock::now() + silent_for.value_or(reboot_silence_);
        model_->on_reboot();
    }
    in_buf_.clear();
    out_buf_.clear();
    delayed_.clear();
}

// ---- public knobs

std::string BoardSim::port_name() const {
    std::lock_guard<std::mutex> lock(m_);
    return port_name_;
}

std::vector<std::string> BoardSim::port_names() const {
    std::lock_guard<std::mutex> lock(m_);
    // An absent port is not listed, though port_name() still gives its last name.
    if (!present_) return {};
    return {port_name_};
}

bool BoardSim::present() const {
    std::lock_guard<std::mutex> lock(m_);
    return present_;
}

std::string BoardSim::control_path() const { return control_ ? control_->path() : std::string(); }
std::string BoardSim::folder() const { return folder_; }

void BoardSim::set_model(ModelPtr model) {
    std::lock_guard<std::mutex> lock(m_);
    // A null model is ignored, so model_ stays valid for the calls that use it unchecked. The new
    // model works with the codes as they stand but gets no on_dac for them.
    if (model) model_ = std::move(model);
}

Codes BoardSim::codes() const {
    std::lock_guard<std::mutex> lock(m_);
    return codes_;
}

// Asks the model directly from the caller's thread: no command, no trace entry, and neither
// silence nor a frame override has a part in it.
double BoardSim::model_current() {
    std::lock_guard<std::mutex> lock(m_);
    return model_->current(codes_);
}

std::vector<std::string> BoardSim::trace() const {
    std::lock_guard<std::mutex> lock(m_);
    return trace_;
}

std::size_t BoardSim::client_pending() {
    std::size_t n = 0;
    // Queued because the wire belongs to the sim thread, which may be closing or replacing the
    // port at this moment.
    run_sync([this, &n] { n = wire_->client_pending(); });
    return n;
}

std::vector<std::pair<std::string, Clock::time_point>> BoardSim::timed_trace() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::pair<std::string, Clock::time_point>> out;
    out.reserve(trace_.size());
    for (std::size_t i = 0; i < trace_.size(); ++i) out.emplace_back(trace_[i], trace_times_[i]);
    return out;
}

std::vector<std::pair<int, int>> BoardSim::dac_trace() const {
    std::vector<std::pair<int, int>> out;
    for (const std::string& line : trace()) {
        // Takes any digit as target, more than handle_line does, so a test also sees writes the
        // board ignored, including those made during silence.
        if (line.size() < 3 || line[0] != 'd' || line[1] < '0' || line[1] > '9') continue;
        int code = 0;
        const char* last = line.data() + line.size();
        const auto res = std::from_chars(line.data() + 2, last, code);
        if (res.ec == std::errc() && res.ptr == last) out.emplace_back(line[1] - '0', code);
    }
    return out;
}

void BoardSim::clear_trace() {
    std::lock_guard<std::mutex> lock(m_);
    trace_.clear();
    trace_times_.clear();
}

bool BoardSim::wait_for_trace(std::size_t n, ms timeout) const {
    std::unique_lock<std::mutex> lock(m_);
    // True at once when the trace is already long enough, false after the timeout. The count
    // covers everything since the last clear_trace, not just new lines.
    return trace_cv_.wait_for(lock, timeout, [&] { return trace_.size() >= n; });
}

void BoardSim::set_silent(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    silent_ = on;
    // The count starts again with either value. The pause after a reboot is kept separately and is
    // not shortened by switching the silence off.
    reboots_while_silent_ = 0;
}

void BoardSim::set_short_frames(int count, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_);
    short_count_ = count;
    short_length_ = length;
}

void BoardSim::set_probe_reply(std::optional<std::string> reply) {
    std::lock_guard<std::mutex> lock(m_);
    probe_reply_ = std::move(reply);
}

// Shares its setting with set_probe_reply: switching it off also drops a reply set there and
// brings back the real handshake.
void BoardSim::set_wrong_probe(bool on) { set_probe_reply(on ? std::optional<std::string>(wrong_probe_bytes()) : std::nullopt); }

void BoardSim::set_answer_delay(ms delay) {
    std::lock_guard<std::mutex> lock(m_);
    // Holds for commands handled from now on; answers already waiting keep their time.
    delay_ = delay;
}

void BoardSim::set_frame_override(std::optional<Frame> frame) {
    std::lock_guard<std::mutex> lock(m_);
    frame_override_ = frame;
}

void BoardSim::vanish() {
    run_sync([this] { do_vanish(); });
}

void BoardSim::reappear() {
    run_sync([this] { do_reappear(false); });
}

std::string BoardSim::reappear_new_name() {
    run_sync([this] { do_reappear(true); });
    return port_name();
}

void BoardSim::vanish_and_reappear(ms gap, bool new_name) {
    // Returns once the port is gone, not after the gap. The timer stays even if the test calls
    // vanish() meanwhile, so the port comes back all the same.
    run_sync([this, gap, new_name] {
        do_vanish();
        timers_.push_back({Clock::now() + gap, [this, new_name] { do_reappear(new_name); }});
    });
}

void BoardSim::reboot(std::optional<ms> silent_for) {
    run_sync([this, silent_for] { do_reboot(silent_for); });
}

void BoardSim::set_reboot_silence(ms silent_for) {
    std::lock_guard<std::mutex> lock(m_);
    reboot_silence_ = silent_for;
}

BoardSim::ms BoardSim::reboot_silence() const {
    std::lock_guard<std::mutex> lock(m_);
    return reboot_silence_;
}

void BoardSim::set_reboots_to_revive(int n) {
    std::lock_guard<std::mutex> lock(m_);
    reboots_to_revive_ = n;
}

int BoardSim::reboot_count() const {
    std::lock_guard<std::mutex> lock(m_);
    return reboot_count_;
}

void BoardSim::set_command_hook(std::function<void(const std::string&)> hook) {
    {
        // Released before the wait below: handle_line takes the call lock first and m_ inside it,
        // so holding m_ while waiting would deadlock.
        std::lock_guard<std::mutex> lock(m_);
        hook_ = std::move(hook);
    }
    // Wait for a call of the old hook that is under way, unless the hook itself is
    // replacing itself from the sim thread.
    if (std::this_thread::get_id() != thread_.get_id()) std::lock_guard<std::mutex> call(hook_call_m_);
}

// ---------------------------------------------------------------- ListingSeam

struct ListingSeam::State {
    // Guards the settings below, which the test changes while the listing callback may run on
    // another thread.
    mutable std::mutex m;
    std::vector<const BoardSim*> sims;
    std::vector<serial::PortInfo> extra;
    bool ids = true;
    bool failing = false;
};

ListingSeam::ListingSeam(const BoardSim& sim, std::vector<serial::PortInfo> extra)
    : ListingSeam(std::vector<const BoardSim*>{&sim}, std::move(extra)) {}

ListingSeam::ListingSeam(std::vector<const BoardSim*> sims, std::vector<serial::PortInfo> extra)
    : state_(std::make_shared<State>()) {
    state_->sims = std::move(sims);
    state_->extra = std::move(extra);
    // The callback holds the state and not the seam itself, so the settings live as long as the
    // callback does.
    std::shared_ptr<State> st = state_;
    token_ = backend::push_listing([st] {
        std::vector<const BoardSim*> sims;
        std::vector<serial::PortInfo> out;
        bool ids = true;
        {
            // Only the copying happens under this lock. Each sim's own lock is taken later, in
            // port_names(), so the two are not held together.
            std::lock_guard<std::mutex> lock(st->m);
            if (st->failing) throw serial::SerialError(serial::SerialError::Kind::Other, "port enumeration failed");
            sims = st->sims;
            out = st->extra;
            ids = st->ids;
        }
        // The extra ports come first, then the boards in the order given, and a vanished board
        // adds none. The pointers are not owned, so the sims must outlive the seam.
        for (const BoardSim* s : sims) {
            for (const std::string& name : s->port_names()) {
                serial::PortInfo p;
                p.device = name;
                // With the ids off the port is still listed, but vid and pid keep their defaults,
                // so the board cannot be told by them.
                if (ids) {
                    p.vid = BOARD_VID;
                    p.pid = BOARD_PID;
                }
                out.push_back(std::move(p));
            }
        }
        return out;
    });
}

ListingSeam::~ListingSeam() { backend::pop_listing(token_); }

void ListingSeam::set_extra(std::vector<serial::PortInfo> extra) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->extra = std::move(extra);
}

void ListingSeam::set_board_ids(bool on) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->ids = on;
}

void ListingSeam::set_failing(bool on) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->failing = on;
}

// Goes through the program's listing call rather than the callback, so a test sees what the code
// under test would get, including the error from set_failing.
std::vector<serial::PortInfo> ListingSeam::ports() const { return serial::list_ports(); }

}  // namespace sim
