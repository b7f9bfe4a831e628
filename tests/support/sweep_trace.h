#pragma once
// Timing records for sweep threads run against the board simulator, and the
// trace in a compact form.
//
// The simulator stamps each line as it takes it in, before it answers; a row is
// stamped in the thread as it is sent. So a wait measured from a query's stamp,
// or from the thread's own row, to a later command's stamp is never shorter than
// the pauses the thread really took in between, however loaded the machine.
// Only upper bounds depend on the machine's speed: keep them loose.

#include <QStringList>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sweeptrace {

using Clock = std::chrono::steady_clock;
using TimedLines = std::vector<std::pair<std::string, Clock::time_point>>;

// The times a thread sent its rows (call row() from a direct connection to its signal).
class RowTimes {
public:
    void row();
    std::vector<Clock::time_point> times() const;

private:
    mutable std::mutex m_;
    std::vector<Clock::time_point> times_;
};

struct Point {
    double since_set;  // from the bias command to the point's first reading
    double since_row;  // from the thread's last row before that command to the first reading
};
// For each data point (the first "a" after a command starting with `set_prefix`).
std::vector<Point> points(const TimedLines& commands, const std::vector<Clock::time_point>& rows,
                          const std::string& set_prefix);
// For each data point but the last of the run: seconds from its last "a" to the
// next command.
std::vector<double> gaps_after_reading(const TimedLines& commands);

// The trace with every run of "a" queries folded into "a*<count>".
QStringList folded(const std::vector<std::string>& trace);

}  // namespace sweeptrace
