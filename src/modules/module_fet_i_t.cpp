#include "modules/module_fet_i_t.h"

#include <QVariantMap>
#include <QWidget>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"

namespace module_fet_i_t {

namespace {

constexpr int COLUMNS = 4;  // time, Vds, current, log10 |current|

[[noreturn]] void refuse(const std::string& number) {
    throw ValueError(sweep::range_message(QString::fromStdString(number)).toStdString());
}

// An integral double in plain decimal digits, however large.
std::string integral_text(double v) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    return std::string(buf, res.ptr);
}

}  // namespace

long long table_rows(double measurement_time_s, int interval_ms) {
    const double per_interval = std::trunc(measurement_time_s * 1000.0 / static_cast<double>(interval_ms));
    return static_cast<long long>(per_interval + 10000);
}

CreateClass::~CreateClass() {
    // A page that no tab widget took over is ours to delete (its boxes go with it).
    if (tab && !tab->parent()) delete tab;
}

void CreateClass::tab_setup() {
    tab = new QWidget;
    scan_type = QStringLiteral("I-t");

    it_Drain_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Drain bias setup"), 1);
    it_Drain_ParamBox->set_item(0, QStringLiteral("Vds"), QStringLiteral("1"), QStringLiteral("V"));

    it_Time_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Measurement speed setup"), 3);
    it_Time_ParamBox->set_item(0, QStringLiteral("Measurement time"), QStringLiteral("10"), QStringLiteral("s"));
    it_Time_ParamBox->set_item(1, QStringLiteral("Delay between each data point"), QStringLiteral("50"),
                               QStringLiteral("ms"));
    it_Time_ParamBox->set_item(2, QStringLiteral("Delay before sweep starts"), QStringLiteral("0"),
                               QStringLiteral("s"));

    Time_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("I-t characteristics"), 2);
    Time_GraphBox->set_titles(0, QStringLiteral("I-t curve (Linear)"), QStringLiteral("Time (s)"),
                              QStringLiteral("Ids (A)"));
    Time_GraphBox->set_titles(1, QStringLiteral("I-t curve (Semi-Log)"), QStringLiteral("Time (s)"),
                              QStringLiteral("Ids (A)"));

    tab_parts::lay_out_page(tab, tab_hbox, tab_vbox,
                            {it_Drain_ParamBox->groupbox, it_Time_ParamBox->groupbox},
                            Time_GraphBox->groupbox);

    // Graph 1 plots the stored log10 column on a linear axis.
    configure_sweep(COLUMNS, Time_GraphBox.get(), {{0, 2}, {0, 3}},
                    {sweep::LiveSlot::placeholder(QStringLiteral("- A")),
                     sweep::LiveSlot::placeholder(QStringLiteral("- V")),
                     sweep::LiveSlot::fixed2(1, QStringLiteral("V")),
                     sweep::LiveSlot::sci2(2, QStringLiteral("A"))});

    main->LogBox->update_log(QStringLiteral("I-t module loaded"));
}

void CreateClass::run_measurement_start() {
    // This tab's own elapsed-time timer replaces the one RUN started a moment ago
    // (destroying that one stops it), so the end of the run stops the one running.
    begin_run();
    num_bias = 1;

    // Every field is converted before any range is tested.
    std::cout << "Preparing tables of biasing values..." << std::endl;
    vds_list.clear();
    vds_list.append(sweep_params::read_value(it_Drain_ParamBox->get_value(0)));
    std::cout << "Table prepared" << std::endl;

    stress_time_list = sweep_params::read_value(it_Time_ParamBox->get_value(0));
    const double interval = sweep_params::read_value(it_Time_ParamBox->get_value(1));
    // An interval too long to have an integer part is refused here, as a field
    // that does not convert.
    if (!std::isfinite(interval)) refuse(text::number_text(interval));
    const double interval_ms = std::trunc(interval) + 0.0;  // + 0.0: -0.5 truncates to 0, not -0
    // Kept like the other fields even when a check below refuses the run; a value
    // beyond int leaves the previous one (the range check refuses it anyway).
    if (std::fabs(interval_ms) <= static_cast<double>(std::numeric_limits<int>::max()))
        pulse_width = static_cast<int>(interval_ms);
    wait_time = sweep_params::read_value(it_Time_ParamBox->get_value(2));

    const double vds = vds_list.front();
    if (vds < VDS_MIN || vds > VDS_MAX) refuse(text::number_text(vds));
    if (stress_time_list < TIME_MIN_S || stress_time_list > TIME_MAX_S) refuse(text::number_text(stress_time_list));
    if (interval_ms < INTERVAL_MIN_MS || interval_ms > INTERVAL_MAX_MS) refuse(integral_text(interval_ms));
    if (wait_time > DELAY_MAX_S || wait_time < DELAY_MIN_S) refuse(text::number_text(wait_time));

    std::cout << "Prepare measurement..." << std::endl;
    prepare_result_table(table_rows(stress_time_list, pulse_width),
                         QStringLiteral("Time(s), Vds(V), Current(A), Log(Current(A))"));
    Time_GraphBox->reset_plot();
    port = current_port();

    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), port);
    kwargs.insert(QStringLiteral("scan_type"), scan_type);
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(vds_list));
    kwargs.insert(QStringLiteral("wait_time"), wait_time);
    kwargs.insert(QStringLiteral("pulse_width"), pulse_width);
    kwargs.insert(QStringLiteral("stress_time_list"), stress_time_list);
    kwargs.insert(QStringLiteral("num_bias"), num_bias);
    launch_thread<module_fet_i_t::IO_Thread>(kwargs);
}

void CreateClass::update_plot(const Row& array) {
    // Redraws are coalesced: draw now, before stop_measurement takes the picture.
    if (is_end_row(array) && Time_GraphBox) Time_GraphBox->flush();
    SweepTab::update_plot(array);
}

void IO_Thread::run_scan() {
    const double vds = vds_list.value(0);
    const double measurement_time = stress_time_list.value(0);

    timed::Scan scan;
    scan.scan_type = scan_type.join(QStringLiteral(", "));
    scan.columns = COLUMNS;
    scan.interval_ms = static_cast<int>(pulse_width);
    scan.preamble = [this, vds] {
        apply_bias(1, vds);
        sleep_s(wait_time);
    };
    // repeating_measurement
    scan.step = [this, vds, measurement_time] {
        // Taken before the read: a read that needs a reconnect keeps the time it began.
        const double CURRENT_TIME = now() - start_time;
        if (CURRENT_TIME > measurement_time) {
            flag = 0;  // nothing this time; the next timeout ends the run
            return;
        }
        const double CURRENT_DRAIN = read_current();
        const double log_CURRENT_DRAIN = sweep::log_magnitude(CURRENT_DRAIN);
        emit signal(Row{CURRENT_TIME, vds, CURRENT_DRAIN, log_CURRENT_DRAIN});
    };
    run_timed(scan);
}

}  // namespace module_fet_i_t
