// One current reading (50 "a" exchanges through the link) against a plain loop of the
// same 50 exchanges, interleaved in one run; prints the ratio of the medians and the
// measuring thread's CPU time per reading, which should be far below its wall time
// (the link waits on the port, it does not spin).
//
// POSIX: the pty board simulator in this process; the plain loop goes through the
// same port handle as the link.
//
// Windows: the board is a COM port (under Wine a sim_server pty declared as COMn, as
// scripts/test-windows.sh does), named by BRIMO_SIM_COM or the first argument: the
// in-process simulator's memory port would measure no driver at all. Two plain loops
// of PurgeComm, WriteFile and ReadFile on a handle of their own: a blocking handle
// (the plainest Win32 can do) and an overlapped one waited on as the port waits (the
// calls the link itself makes, without the link). Wine serves overlapped serial I/O
// through its server, which costs far more per call than its blocking path; the
// second figure tells the link's own cost from that. A COM port is exclusive, so
// only one of the three has the port open at a time; they swap outside the timed parts.
//
//   bench_read_current [COMn]

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <time.h>
#endif

#include "board/config.h"
#include "core/module_common.h"
#include "support/board_sim.h"

namespace {

constexpr int kRounds = 100;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread. Windows counts it in scheduler ticks (about 16 ms),
// so there only the mean over many readings means anything.
double thread_cpu_s() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    const auto ticks = [](const FILETIME& f) {
        return double((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

#if defined(_WIN32)
double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

// The same exchanges as plainly as Win32 allows: a blocking handle, the driver's
// time-outs, one call per step.
class PlainComPort {
public:
    PlainComPort(const std::string& device, bool overlapped) {
        const std::string path = "\\\\.\\" + device;
        h_ = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (overlapped) event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (h_ == INVALID_HANDLE_VALUE) return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = 1000;
        t.WriteTotalTimeoutConstant = 1000;
        if (!::GetCommState(h_, &dcb)) {
            close();
            return;
        }
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!::SetCommState(h_, &dcb) || !::SetCommTimeouts(h_, &t)) close();
    }
    ~PlainComPort() { close(); }
    PlainComPort(const PlainComPort&) = delete;
    PlainComPort& operator=(const PlainComPort&) = delete;

    bool is_open() const { return h_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        if (event_) ::CloseHandle(event_);
        event_ = nullptr;
    }
    // Bytes of the answer (8 when all is well).
    int exchange() {
        ::PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR);
        if (io(true, const_cast<char*>("a\n"), 2) != 2) return 0;
        char buf[8];
        DWORD got = 0;
        while (got < sizeof buf) {
            const DWORD k = io(false, buf + got, sizeof buf - got);
            if (k == 0) break;
            got += k;
        }
        return int(got);
    }

private:
    // One WriteFile or ReadFile; the bytes it moved.
    DWORD io(bool write, char* data, DWORD n) {
        DWORD done = 0;
        if (!event_) {
            const BOOL ok = write ? ::WriteFile(h_, data, n, &done, nullptr) : ::ReadFile(h_, data, n, &done, nullptr);
            return ok ? done : 0;
        }
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ::ResetEvent(event_);
        const BOOL ok = write ? ::WriteFile(h_, data, n, nullptr, &ov) : ::ReadFile(h_, data, n, nullptr, &ov);
        if (!ok && ::GetLastError() != ERROR_IO_PENDING) return 0;
        if (!ok) ::WaitForSingleObject(event_, 3000);
        return ::GetOverlappedResult(h_, &ov, &done, TRUE) ? done : 0;
    }

    HANDLE h_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};
#endif

// The plain loops: one on POSIX, a blocking and an overlapped one on Windows.
#if defined(_WIN32)
constexpr int kPlainKinds = 2;
#else
constexpr int kPlainKinds = 1;
#endif

class BenchThread : public IO_Thread_Super {
public:
    using IO_Thread_Super::IO_Thread_Super;
    std::vector<double> link_s, cpu_s;
    std::vector<double> plain_s[kPlainKinds];
    double checksum = 0.0;
    int short_answers = 0;

    void time_link() {
        use_link();
        const double c0 = thread_cpu_s();
        const double t0 = now_s();
        checksum += read_current();
        link_s.push_back(now_s() - t0);
        cpu_s.push_back(thread_cpu_s() - c0);
    }

    void time_plain(int kind) {
        use_plain(kind);
        const double t0 = now_s();
        for (int i = 0; i < config::ADC_AVERAGE_READING; ++i) {
            const int got = exchange();
            if (got != 8) ++short_answers;
            checksum += double(got);
        }
        plain_s[kind].push_back(now_s() - t0);
    }

    void run_scan() override {
        checksum += read_current();  // warm-up
        // Turn which goes first, so drift of the machine's load hits all alike.
        constexpr int kEach = kPlainKinds + 1;
        for (int r = 0; r < kRounds; ++r) {
            for (int i = 0; i < kEach; ++i) {
                const int which = (r + i) % kEach;
                if (which == kPlainKinds)
                    time_link();
                else
                    time_plain(which);
            }
        }
        use_link();  // the run ends on the link, as every run does
    }

private:
#if defined(_WIN32)
    std::unique_ptr<PlainComPort> plain_;
    int plain_kind_ = -1;

    void use_link() {
        if (link->s) return;
        plain_.reset();
        link->open();
    }
    void use_plain(int kind) {
        if (plain_ && plain_kind_ == kind) return;
        plain_.reset();
        link->close();
        plain_ = std::make_unique<PlainComPort>(link->com_port, kind == 1);
        plain_kind_ = kind;
        if (!plain_->is_open()) throw std::runtime_error("the plain loop cannot open " + link->com_port);
    }
    int exchange() { return plain_->exchange(); }
#else
    void use_link() {}
    void use_plain(int) {}
    int exchange() {
        serial::Port& port = *link->s;
        port.discard_input();
        port.write("a\n");
        return int(port.read(8).size());
    }
#endif
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#if defined(_WIN32)
    const QString com = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("BRIMO_SIM_COM");
    if (com.isEmpty()) {
        std::fprintf(stderr, "usage: bench_read_current COMn (or BRIMO_SIM_COM): a board or sim_server on that port\n");
        return 2;
    }
    const char* const over = "the COM port";
#else
    sim::BoardSim board(sim::resistor(10e3));
    sim::ListingSeam seam(board);
    const QString com = QString::fromStdString(board.port_name());
    const char* const over = "the pty simulator";
#endif
    BenchThread t(nullptr, {{"com_port", com}});
    t.start();
    t.wait();
    if (t.error_message) {
        std::printf("run failed: %s\n", t.error_message->toStdString().c_str());
        return 1;
    }
    const double link_med = median(t.link_s), plain_med = median(t.plain_s[0]), cpu_med = median(t.cpu_s);
    std::printf("read_current over %s, %d rounds of %d exchanges\n", over, kRounds, config::ADC_AVERAGE_READING);
    std::printf("  link  median %.3f ms per reading\n", link_med * 1e3);
#if defined(_WIN32)
    const double overlapped_med = median(t.plain_s[1]);
    std::printf("  plain median %.3f ms per 50 exchanges (blocking handle)\n", plain_med * 1e3);
    std::printf("  plain median %.3f ms per 50 exchanges (overlapped handle, as the port uses)\n",
                overlapped_med * 1e3);
    std::printf("  ratio link/plain %.3f (target <= 1.25)\n", link_med / plain_med);
    std::printf("  ratio link/overlapped plain %.3f\n", link_med / overlapped_med);
    const double cpu_mean = mean(t.cpu_s), link_mean = mean(t.link_s);
    std::printf("  thread CPU %.3f ms per reading, mean (%.1f %% of its wall time)\n", cpu_mean * 1e3,
                100.0 * cpu_mean / link_mean);
    (void)cpu_med;
#else
    std::printf("  plain median %.3f ms per 50 exchanges\n", plain_med * 1e3);
    std::printf("  ratio link/plain %.3f (target <= 1.25)\n", link_med / plain_med);
    std::printf("  thread CPU %.3f ms per reading (%.1f %% of its wall time)\n", cpu_med * 1e3,
                100.0 * cpu_med / link_med);
#endif
    if (t.short_answers) std::printf("  %d plain exchanges got a short answer\n", t.short_answers);
    std::printf("  (checksum %g)\n", t.checksum);
    return 0;
}
