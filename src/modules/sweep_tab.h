#pragma once
// What the four sweep tabs (I-V, FET output, FET transfer, BJT collector) share:
// the handling of every row their measurement thread sends (end row, new-curve row,
// data row), the result table bookkeeping, the graphs and the live values, plus the
// small helpers their threads use to build rows.
//
// A sweep tab derives from SweepTab, inherits its constructor and describes itself
// once in tab_setup:
//
//   class CreateClass : public sweep::SweepTab {
//   public:
//       using SweepTab::SweepTab;
//       void tab_setup() override;             // builds the page, then configure_sweep(...)
//       void run_measurement_start() override; // reads the fields, then
//                                              //   prepare_result_table(rows, header);
//                                              //   graph->reset_plot();
//                                              //   launch_thread<module_x::IO_Thread>(kwargs);
//   };
//
// Inside the tab the member IO_Thread (the run's thread) hides the class name, so
// name the thread class with its namespace. update_plot is the framework's and is
// not overridden. Everything on the tab side
// runs in the GUI thread; the helpers marked "thread side" run in the measurement
// thread.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <array>
#include <memory>
#include <vector>

#include "core/create_class_super.h"
#include "core/module_common.h"
#include "modules/sweep_params.h"

namespace ui {
class CreateGraphBox;
}

namespace sweep {

// ---- thread side

// The pause between setting a bias and reading the current, in seconds.
inline constexpr double SETTLE_S = 0.01;

// A new-curve row: `col_number` NaN values.
Row new_curve_row(int col_number);
// log10 of the current's magnitude; exactly -10 for a current of 0 (either sign).
double log_magnitude(double amps);
// A blocking sleep of at least `seconds` (platform::sleep_seconds); 0, less, NaN
// or infinity sleeps not at all.
void sleep_seconds(double seconds);

// ---- tab side

// One plot of the tab's graph panel: it draws column y against column x.
struct PlotColumns {
    int x;
    int y;
};

// One of the four live values, in the order "I-Source", "V-Source", "Voltage",
// "Current": a fixed placeholder ("- A", "- V"), or a column of the data row as
// "%.2f" or "%.2e" followed directly by its unit.
struct LiveSlot {
    enum class Kind { Placeholder, Fixed2, Sci2 };
    Kind kind = Kind::Placeholder;
    int column = -1;
    QString text;  // the placeholder, or the unit

    static LiveSlot placeholder(const QString& text) { return {Kind::Placeholder, -1, text}; }
    static LiveSlot fixed2(int column, const QString& unit) { return {Kind::Fixed2, column, unit}; }
    static LiveSlot sci2(int column, const QString& unit) { return {Kind::Sci2, column, unit}; }
};
using LiveSlots = std::array<LiveSlot, 4>;

// The slot's text for a data row; a column outside the row throws std::out_of_range.
QString live_text(const LiveSlot& slot, const Row& row);
QStringList live_texts(const LiveSlots& live, const Row& row);

// "Value " + text + " exceeds available range": the range refusal.
QString range_message(const QString& number_text);

class SweepTab : public CreateClass_Super {
public:
    using CreateClass_Super::CreateClass_Super;

    // The slot of the thread's rows (GUI thread). End row (first value 99999999):
    // measurement_done_flag, then stop_measurement. New-curve row (first value NaN):
    // a new curve on every plot, count = 1, start = N. Any other row is stored at N,
    // drawn as the last point of each plot's newest curve, N and count grow, and the
    // live status and values show it.
    void update_plot(const Row& array) override;

    // The number of data rows a complete run sends, set by prepare_result_table.
    long long tot_num_measure_points = 0;

    int col_number() const { return col_number_; }
    ui::CreateGraphBox* graph_box() const { return graph_; }
    const std::vector<PlotColumns>& plots() const { return plots_; }
    const LiveSlots& live_slots() const { return live_; }

    // The largest table accepted: rows x columns values of 8 bytes must be countable.
    static long long max_table_rows(int col_number);

protected:
    // Called once from tab_setup: the row length, the graph panel (kept, not owned),
    // the plots in index order and the four live-value slots.
    void configure_sweep(int col_number, ui::CreateGraphBox* graph, std::vector<PlotColumns> plots,
                         const LiveSlots& live);

    // Start of a run, once the checks have passed: an empty table of col_number()
    // columns expecting `rows` rows, N = start = 0, the header. A negative size, or
    // one the table cannot represent, throws ValueError with the range message
    // (nothing changed then).
    void prepare_result_table(long long rows, const QString& header);

private:
    int col_number_ = 0;
    ui::CreateGraphBox* graph_ = nullptr;
    std::vector<PlotColumns> plots_;
    LiveSlots live_;
};

// A sweep tab that steps one output through a list and, at every step, sweeps
// another through a second list, one curve per step: the FET output and transfer
// tabs and the BJT collector tab.
class TwoAxisTab : public SweepTab {
public:
    using SweepTab::SweepTab;

    // Set by every run start. The lists keep the names the threads take whatever
    // the axis holds (see sweep_params::TwoAxisParams).
    QVector<double> vds_list;
    QVector<double> vgs_list;
    double wait_time = 0.0;
    QString port;

protected:
    // The rest of a run start once the fields have been read and checked: the lists
    // and the delay kept, "Table prepared" and "Prepare measurement..." printed, the
    // table prepared (ValueError), the graph cleared, then the thread launched on
    // the current port with com_port, scan_type, vds_list, vgs_list and wait_time.
    template <class Thread>
    void launch_two_axis_run(const sweep_params::TwoAxisParams& params, const QString& new_header,
                             ui::CreateGraphBox* graph) {
        launch_thread<Thread>(prepare_two_axis_run(params, new_header, graph));
    }

private:
    QVariantMap prepare_two_axis_run(const sweep_params::TwoAxisParams& params, const QString& new_header,
                                     ui::CreateGraphBox* graph);
};

}  // namespace sweep
