#include "modules/sweep_tab.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "modules/tab_parts.h"
#include "platform/timing.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"

namespace sweep {

Row new_curve_row(int col_number) {
    return Row(col_number > 0 ? col_number : 0, std::numeric_limits<double>::quiet_NaN());
}

double log_magnitude(double amps) {
    // log10 of 0 would be minus infinity, so zero is answered apart; 1e-12 gives -12, so -10 is
    // not the lowest possible result.
    if (amps == 0.0) return -10.0;
    return std::log10(std::fabs(amps));
}

void sleep_seconds(double seconds) { platform::sleep_seconds(seconds); }

QString live_text(const LiveSlot& slot, const Row& row) {
    // A placeholder has column -1, so it must return before the bounds check below.
    if (slot.kind == LiveSlot::Kind::Placeholder) return slot.text;
    if (slot.column < 0 || slot.column >= row.size()) throw std::out_of_range("live value column out of range");
    const double v = row[slot.column];
    const std::string number = slot.kind == LiveSlot::Kind::Fixed2 ? text::fixed2(v) : text::sci2(v);
    return QString::fromStdString(number) + slot.text;
}

QStringList live_texts(const LiveSlots& live, const Row& row) {
    QStringList out;
    for (const LiveSlot& slot : live) out << live_text(slot, row);
    return out;
}

QString range_message(const QString& number_text) {
    return QStringLiteral("Value ") + number_text + QStringLiteral(" exceeds available range");
}

long long SweepTab::max_table_rows(int col_number) {
    const std::size_t cols = col_number > 0 ? static_cast<std::size_t>(col_number) : 1;
    const std::size_t most = std::vector<double>().max_size() / cols;
    const auto cap = static_cast<std::size_t>(std::numeric_limits<long long>::max());
    return static_cast<long long>(most < cap ? most : cap);
}

void SweepTab::configure_sweep(int col_number, ui::CreateGraphBox* graph, std::vector<PlotColumns> plots,
                               const LiveSlots& live) {
    col_number_ = col_number;
    graph_ = graph;
    plots_ = std::move(plots);
    live_ = live;
}

void SweepTab::prepare_result_table(long long rows, const QString& new_header) {
    // Checked before the casts below, where a row count of -1 would become a huge unsigned size.
    if (rows < 0 || rows > max_table_rows(col_number_))
        throw ValueError(range_message(QString::fromStdString(text::integer_text(rows))).toStdString());
    tot_num_measure_points = rows;
    reset_result_table(static_cast<std::size_t>(col_number_), static_cast<std::size_t>(rows), new_header);
}

void SweepTab::update_plot(const Row& array) {
    tab_parts::print_row(array);

    if (is_end_row(array)) {
        measurement_done_flag = true;
        // Redraws are coalesced: draw the last points now, before the window's
        // picture is taken.
        if (graph_) graph_->flush();
        stop_measurement();
        return;
    }

    if (is_new_curve_row(array)) {
        if (graph_) {
            for (std::size_t p = 0; p < plots_.size(); ++p) graph_->addnew_plot(static_cast<int>(p));
        }
        count = 1;
        // The marker row takes no place in the table, so N stays: after a first curve of 5 rows, N
        // and start are both 5 and the next data row goes to row 5.
        start = N;
        return;
    }

    // Stored first because the points below are read back from the table at N, which may move on
    // only afterwards.
    result_data.store_row(N, array);
    // The newest curve holds rows start .. N - 1 already, so the row just stored is
    // appended as its last point: the same curve as redrawing it from the table, at
    // a cost that does not grow with the curve.
    if (graph_) {
        for (std::size_t p = 0; p < plots_.size(); ++p) {
            const PlotColumns& pc = plots_[p];
            graph_->append_point(static_cast<int>(p), result_data.at(N, static_cast<std::size_t>(pc.x)),
                                 result_data.at(N, static_cast<std::size_t>(pc.y)));
        }
    }
    N += 1;
    count += 1;

    if (main && main->LiveBox) {
        main->LiveBox->set_status_run();
        main->LiveBox->set_values(live_texts(live_, array));
    }
}

QVariantMap TwoAxisTab::prepare_two_axis_run(const sweep_params::TwoAxisParams& params, const QString& new_header,
                                             ui::CreateGraphBox* graph) {
    vds_list = params.vds_list;
    vgs_list = params.vgs_list;
    wait_time = params.wait_time;

    std::cout << "Table prepared" << std::endl;
    std::cout << "Prepare measurement..." << std::endl;
    // Can throw, so it comes before the graph is cleared: a refused size leaves the drawn curves
    // in place and no thread is launched.
    prepare_result_table(params.tot_num_measure_points, new_header);
    graph->reset_plot();

    port = current_port();
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), port);
    kwargs.insert(QStringLiteral("scan_type"), scan_type);
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(vds_list));
    kwargs.insert(QStringLiteral("vgs_list"), QVariant::fromValue(vgs_list));
    kwargs.insert(QStringLiteral("wait_time"), wait_time);
    return kwargs;
}

}  // namespace sweep
