// Time per point of an I-V sweep against the protocol's own floor, on the pty board
// simulator. The sweep: 201 points (-1 V to 1 V by 0.01 V), one sweep, no delay, run
// by the I-V measurement thread with its rows delivered queued to this thread's event
// loop. The floor, measured on the same pty in the same run: per point one "d"
// command, the 0.01 s settling wait and 50 "a" exchanges (discard, write, read 8
// bytes) straight on the serial layer. Prints both and their ratio (target <= 1.15).
//
//   bench_iv_sweep [rounds]   rounds of floor / sweep / floor (default 2); the best of each is used

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "board/config.h"
#include "modules/module_IV.h"
#include "serial/serial.h"
#include "support/board_sim.h"
#include "text/text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPoints = 201;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

QVector<double> sweep_list() {
    QVector<double> list;
    for (int i = 0; i < kPoints; ++i) list << text::round4(-1.0 + 0.01 * i);
    return list;
}

// Seconds per point of the bare protocol.
double floor_per_point(const std::string& port) {
    auto p = serial::open(port, config::BAUD_RATE, config::TIMEOUT, config::WRITE_TIMEOUT);
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kPoints; ++i) {
        p->write("d1" + std::to_string(2048 - i) + "\n");
        std::this_thread::sleep_for(std::chrono::duration<double>(sweep::SETTLE_S));
        for (int k = 0; k < config::ADC_AVERAGE_READING; ++k) {
            p->discard_input();
            p->write("a\n");
            if (p->read(8).size() != 8) {
                std::fprintf(stderr, "short ADC answer in the floor loop\n");
                std::exit(1);
            }
        }
    }
    const double per_point = seconds_since(t0) / kPoints;
    p->close();
    return per_point;
}

// Seconds per point of the I-V thread, from its start to its end row's arrival here.
double sweep_per_point(const std::string& port) {
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), QString::fromStdString(port));
    kwargs.insert(QStringLiteral("scan_type"), QStringLiteral("I-V"));
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(sweep_list()));
    kwargs.insert(QStringLiteral("wait_time"), 0.0);
    kwargs.insert(QStringLiteral("repeat_num"), 1);
    module_IV::IO_Thread thread(kwargs);
    QEventLoop loop;
    int data_rows = 0;
    Clock::time_point t_end;
    QObject receiver;
    QObject::connect(
        &thread, &IO_Thread_Super::signal, &receiver,
        [&](const Row& row) {
            if (is_end_row(row)) {
                t_end = Clock::now();
                loop.quit();
            } else if (!is_new_curve_row(row)) {
                ++data_rows;
            }
        },
        Qt::QueuedConnection);
    const Clock::time_point t0 = Clock::now();
    thread.start();
    loop.exec();
    thread.wait();
    if (data_rows != kPoints || thread.error_message) {
        std::fprintf(stderr, "the sweep sent %d data rows%s\n", data_rows, thread.error_message ? " and failed" : "");
        std::exit(1);
    }
    return std::chrono::duration<double>(t_end - t0).count() / kPoints;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    sim::BoardSim board(sim::resistor(10e3));
    const std::string port = board.port_name();

    double best_floor = 1e9;
    double best_sweep = 1e9;
    for (int r = 0; r < rounds; ++r) {
        best_floor = std::min(best_floor, floor_per_point(port));
        best_sweep = std::min(best_sweep, sweep_per_point(port));
        best_floor = std::min(best_floor, floor_per_point(port));
    }
    std::printf("I-V sweep, %d points, no delay\n", kPoints);
    std::printf("protocol floor per point: %s ms\n", text::fixed2(best_floor * 1e3).c_str());
    std::printf("sweep per point:          %s ms\n", text::fixed2(best_sweep * 1e3).c_str());
    std::printf("ratio:                    %s (target <= 1.15)\n", text::fixed2(best_sweep / best_floor).c_str());
    return 0;
}
