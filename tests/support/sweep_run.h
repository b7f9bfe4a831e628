#pragma once
// One sweep thread run straight on the board simulator, outside any tab: its rows
// as the GUI thread receives them, the times the thread sent them, and the
// board's trace with its arrival times.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/io_thread_super.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/sweep_trace.h"

// A "d" command line as the board receives it.
inline QString dac_line(int target, double volts) {
    return QStringLiteral("d%1%2").arg(target).arg(bias_code(volts));
}
// The three commands every run ends with, outputs 1 and 2 to 0 V, the current off.
inline const QStringList kZeroingLines = {QStringLiteral("d12048"), QStringLiteral("d22048"), QStringLiteral("d30")};

// A row pattern: N new-curve row, D data row, E end row.
inline QString row_kinds(const std::vector<Row>& rows) {
    QString out;
    for (const Row& r : rows) out += is_end_row(r) ? 'E' : is_new_curve_row(r) ? 'N' : 'D';
    return out;
}

// The board has taken in the zeroing a finished run ends with (it may read the
// last commands a moment after the thread wrote them).
inline bool board_zeroed(const sim::BoardSim& board, int timeout_ms = 5000) {
    return gui::wait_until([&] {
        const auto trace = board.trace();
        return !trace.empty() && trace.back() == "d30";
    }, timeout_ms);
}

template <class Thread>
struct SweepRun {
    sim::BoardSim board;
    sweeptrace::RowTimes row_times;
    std::vector<Row> rows;
    std::unique_ptr<Thread> thread;
    QObject context;  // receives the rows in the GUI thread

    explicit SweepRun(sim::ModelPtr model) : board(std::move(model)) {}
    ~SweepRun() {
        if (thread) thread->wait(5000);
    }
    SweepRun(const SweepRun&) = delete;
    SweepRun& operator=(const SweepRun&) = delete;

    // The thread for these arguments (the board's port added), its rows connected.
    void make(QVariantMap kwargs) {
        kwargs[QStringLiteral("com_port")] = QString::fromStdString(board.port_name());
        thread = std::make_unique<Thread>(kwargs);
        QObject::connect(thread.get(), &IO_Thread_Super::signal, &context, [this](const Row& r) { rows.push_back(r); });
        QObject::connect(
            thread.get(), &IO_Thread_Super::signal, thread.get(), [this](const Row&) { row_times.row(); },
            Qt::DirectConnection);
    }
    // Starts the thread; true once it has ended, its end row has arrived and the
    // board has taken in the zeroing.
    bool finish() {
        thread->start();
        return thread->wait(20000) &&
               gui::wait_until([this] { return !rows.empty() && is_end_row(rows.back()); }, 5000) && zeroed();
    }
    bool zeroed() const { return board_zeroed(board); }
    std::vector<Row> data_rows() const {
        std::vector<Row> out;
        for (const Row& r : rows)
            if (!is_end_row(r) && !is_new_curve_row(r)) out.push_back(r);
        return out;
    }
    std::vector<sweeptrace::Point> points(const std::string& set_prefix) const {
        return sweeptrace::points(board.timed_trace(), row_times.times(), set_prefix);
    }
};
