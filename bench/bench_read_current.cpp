// One current reading (50 "a" exchanges through the link) against a plain loop of the
// same 50 exchanges on the same pty handle, interleaved in one run; prints the ratio of
// the medians and the measuring thread's CPU time per reading, which should be far
// below its wall time (the link waits on the port, it does not spin).

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <time.h>
#define BENCH_THREAD_CPU 1
#endif

#include "core/module_common.h"
#include "support/board_sim.h"

namespace {

constexpr int kRounds = 100;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_s() {
#ifdef BENCH_THREAD_CPU
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#else
    return 0.0;
#endif
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

class BenchThread : public IO_Thread_Super {
public:
    using IO_Thread_Super::IO_Thread_Super;
    std::vector<double> link_s, plain_s, cpu_s;
    double checksum = 0.0;

    void time_link() {
        const double c0 = thread_cpu_s();
        const double t0 = now_s();
        checksum += read_current();
        link_s.push_back(now_s() - t0);
        cpu_s.push_back(thread_cpu_s() - c0);
    }

    void time_plain(serial::Port& port) {
        const double t0 = now_s();
        for (int i = 0; i < config::ADC_AVERAGE_READING; ++i) {
            port.discard_input();
            port.write("a\n");
            checksum += double(port.read(8).size());
        }
        plain_s.push_back(now_s() - t0);
    }

    void run_scan() override {
        serial::Port& port = *link->s;
        checksum += read_current();  // warm-up
        // Alternate which goes first, so drift of the machine's load hits both alike.
        for (int r = 0; r < kRounds; ++r) {
            if (r % 2) time_plain(port);
            time_link();
            if (r % 2 == 0) time_plain(port);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sim::BoardSim board(sim::resistor(10e3));
    sim::ListingSeam seam(board);
    BenchThread t(nullptr, {{"com_port", QString::fromStdString(board.port_name())}});
    t.start();
    t.wait();
    if (t.error_message) {
        std::printf("run failed: %s\n", t.error_message->toStdString().c_str());
        return 1;
    }
    const double link_med = median(t.link_s), plain_med = median(t.plain_s), cpu_med = median(t.cpu_s);
    std::printf("read_current over the pty simulator, %d rounds of %d exchanges\n", kRounds,
                config::ADC_AVERAGE_READING);
    std::printf("  link  median %.3f ms per reading\n", link_med * 1e3);
    std::printf("  plain median %.3f ms per 50 exchanges\n", plain_med * 1e3);
    std::printf("  ratio link/plain %.3f (target <= 1.25)\n", link_med / plain_med);
#ifdef BENCH_THREAD_CPU
    std::printf("  thread CPU %.3f ms per reading (%.1f %% of its wall time)\n", cpu_med * 1e3,
                100.0 * cpu_med / link_med);
#else
    std::printf("  thread CPU time not measured on this platform\n");
#endif
    std::printf("  (checksum %g)\n", t.checksum);
    return 0;
}
