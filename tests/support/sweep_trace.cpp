/*
 * Turns the simulator's stamped command lines and the thread's own row stamps into waits in
 * seconds, and folds a trace for easy comparison. RowTimes gathers stamps under a mutex; the other
 * functions work on finished lists without shared state. Both lists must be in time order, because
 * points searches the rows with lower_bound.
 */
#include "support/sweep_trace.h"

#include <algorithm>

namespace sweeptrace {

namespace {
double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
}  // namespace

void RowTimes::row() {
    // Stamped before locking, so a wait for the mutex does not count.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(m_);
    times_.push_back(now);
}

std::vector<Clock::time_point> RowTimes::times() const {
    std::lock_guard<std::mutex> lock(m_);
    return times_;
}

std::vector<Point> points(const TimedLines& commands, const std::vector<Clock::time_point>& rows,
                          const std::string& set_prefix) {
    std::vector<Point> out;
    Clock::time_point set_at{}, row_at{};
    bool pending = false;
    for (const auto& [line, at] : commands) {
        if (line.rfind(set_prefix, 0) == 0) {
            set_at = at;
            // A row sent after this command comes after its readings, so after set_at.
            const auto after = std::lower_bound(rows.begin(), rows.end(), at);
            // The last row strictly before the command: with rows at 1 s and 3 s and a command at
            // 4 s, the one at 3 s. Without one, the clock's epoch stands in.
            row_at = after == rows.begin() ? Clock::time_point{} : *(after - 1);
            pending = true;
        } else if (line == "a" && pending) {
            out.push_back({seconds(set_at, at), seconds(row_at, at)});
            pending = false;
        }
    }
    return out;
}

std::vector<double> gaps_after_reading(const TimedLines& commands) {
    std::vector<double> out;
    // Written as i + 1 < size() because size() - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < commands.size(); ++i)
        if (commands[i].first == "a" && commands[i + 1].first != "a")
            out.push_back(seconds(commands[i].second, commands[i + 1].second));
    return out;
}

QStringList folded(const std::vector<std::string>& trace) {
    QStringList out;
    int reads = 0;
    for (const std::string& line : trace) {
        if (line == "a") {
            ++reads;
            continue;
        }
        if (reads) out << QStringLiteral("a*%1").arg(reads);
        reads = 0;
        out << QString::fromStdString(line);
    }
    if (reads) out << QStringLiteral("a*%1").arg(reads);
    return out;
}

}  // namespace sweeptrace
