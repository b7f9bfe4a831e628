#pragma once
// One memristor tab's thread run straight on the board simulator, outside any
// tab: the rows as the GUI thread receives them, an optional hook on each command
// line the board takes in (it runs in the simulator's thread), and a step to fit
// the thread out before it starts.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/io_thread_super.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"

template <class Thread, class Settings>
struct MemThreadRun {
    // Declared before the board: its thread may still run the hook while it stops.
    const std::function<void(const std::string&)> hook;
    sim::BoardSim board;
    std::vector<Row> rows;
    std::unique_ptr<Thread> thread;
    QObject context;                       // receives the rows in the GUI thread
    std::function<void(Thread&)> prepare;  // runs on each new thread before it starts

    explicit MemThreadRun(sim::ModelPtr model, std::function<void(const std::string&)> on_line = {})
        : hook(std::move(on_line)), board(std::move(model)) {
        if (hook) board.set_command_hook(hook);
    }
    ~MemThreadRun() {
        if (thread) thread->wait(5000);
    }
    MemThreadRun(const MemThreadRun&) = delete;
    MemThreadRun& operator=(const MemThreadRun&) = delete;

    void make(const Settings& s) {
        thread = std::make_unique<Thread>(s.kwargs(board.port_name()));
        if (prepare) prepare(*thread);
        QObject::connect(thread.get(), &IO_Thread_Super::signal, &context, [this](const Row& r) { rows.push_back(r); });
    }
    // Starts the thread (made for `s` unless already made); true once it has
    // ended and its end row has arrived.
    bool run(const Settings& s) {
        if (!thread) make(s);
        thread->start();
        return thread->wait(20000) &&
               gui::wait_until([this] { return !rows.empty() && is_end_row(rows.back()); }, 5000);
    }
    std::vector<Row> data_rows() const {
        std::vector<Row> out;
        for (const Row& r : rows)
            if (!is_end_row(r) && !is_new_curve_row(r)) out.push_back(r);
        return out;
    }
};
