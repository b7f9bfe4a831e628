#include "modules/module_mem_retention.h"

#include <QWidget>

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

namespace module_mem_retention {

namespace {

const QString kHeader = QStringLiteral("Time(s), V_read(V), Current(A), Conductance(S)");

// Written so that a NaN fails too.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

std::string num(double v) { return text::number_text(v); }

[[noreturn]] void refuse(const std::string& message) { throw ValueError(message); }

std::string floor_message(const char* what, double v) {
    return std::string(what) + " " + num(v) + " ms is below the " + text::integer_text(MIN_INTERVAL_MS) +
           " ms host-timing floor or too large";
}

// Whole milliseconds toward zero; the tab has checked the range, this only keeps
// the conversion defined for anything else.
int whole_ms(double ms) {
    if (!(ms > 0.0)) return 0;
    if (ms >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(ms);
}

}  // namespace

QVariantMap Params::kwargs(const QString& com_port, const QString& scan_type) const {
    QVariantMap out;
    out.insert(QStringLiteral("com_port"), com_port);
    out.insert(QStringLiteral("scan_type"), scan_type);
    out.insert(QStringLiteral("v_program"), v_program);
    out.insert(QStringLiteral("program_width"), program_width);
    out.insert(QStringLiteral("v_read"), v_read);
    out.insert(QStringLiteral("total_time"), total_time);
    out.insert(QStringLiteral("read_interval"), read_interval);
    out.insert(QStringLiteral("wait_time"), wait_time);
    return out;
}

Params read_params(const QStringList& pulse_rows, const QStringList& time_rows) {
    const auto field = [](const QStringList& rows, int i) { return sweep_params::read_value(rows.value(i)); };
    Params p;
    p.v_program = field(pulse_rows, 0);
    p.program_width = field(pulse_rows, 1);
    p.v_read = field(pulse_rows, 2);
    p.total_time = field(time_rows, 0);
    p.read_interval = field(time_rows, 1);
    p.wait_time = field(time_rows, 2);

    if (!within(p.v_program, V_MIN, V_MAX))
        refuse("V_program " + num(p.v_program) + " exceeds available range (-10..10 V)");
    if (!within(p.v_read, V_MIN, V_MAX)) refuse("V_read " + num(p.v_read) + " exceeds available range (-10..10 V)");
    if (!within(p.program_width, MIN_INTERVAL_MS, WIDTH_MAX_MS)) refuse(floor_message("Program width", p.program_width));
    if (!within(p.read_interval, MIN_INTERVAL_MS, WIDTH_MAX_MS)) refuse(floor_message("Read interval", p.read_interval));
    if (!within(p.total_time, TOTAL_MIN_S, TOTAL_MAX_S))
        refuse("Total retention time " + num(p.total_time) + " exceeds available range");
    if (!within(p.wait_time, DELAY_MIN_S, DELAY_MAX_S)) refuse("Delay " + num(p.wait_time) + " exceeds available range");

    // At most 86400 s / 50 ms: the quotient is small and exact enough to truncate.
    p.tot_num_measure_points = static_cast<long long>(std::trunc(p.total_time * 1000.0 / p.read_interval)) + 10000;
    return p;
}

double log_conductance(double siemens) {
    const double y = std::log10(std::fabs(siemens));
    return std::isfinite(y) ? y : -10.0;
}

CreateClass::~CreateClass() {
    // A page that no tab widget took over is ours to delete (its boxes go with it).
    if (tab && !tab->parent()) delete tab;
}

void CreateClass::tab_setup() {
    tab = new QWidget;
    scan_type = QStringLiteral("Retention");

    ret_Pulse_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Program & read setup"), 3);
    ret_Pulse_ParamBox->set_item(0, QStringLiteral("V_program (SET/RESET)"), QStringLiteral("0.5"),
                                 QStringLiteral("V"));
    ret_Pulse_ParamBox->set_item(1, QStringLiteral("Program width"), QStringLiteral("100"), QStringLiteral("ms"));
    ret_Pulse_ParamBox->set_item(2, QStringLiteral("V_read"), QStringLiteral("0.1"), QStringLiteral("V"));

    ret_Time_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Measurement speed setup"), 3);
    ret_Time_ParamBox->set_item(0, QStringLiteral("Total retention time"), QStringLiteral("60"), QStringLiteral("s"));
    ret_Time_ParamBox->set_item(1, QStringLiteral("Read interval"), QStringLiteral("500"), QStringLiteral("ms"));
    ret_Time_ParamBox->set_item(2, QStringLiteral("Delay before first read"), QStringLiteral("0"),
                                QStringLiteral("s"));

    Ret_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Retention characteristics"), 2);
    Ret_GraphBox->set_titles(0, QStringLiteral("Current-t (Linear)"), QStringLiteral("Time (s)"),
                             QStringLiteral("Current (A)"));
    Ret_GraphBox->set_titles(1, QStringLiteral("Conductance-t (Semi-Log)"), QStringLiteral("Time (s)"),
                             QStringLiteral("Log(G (S))"));

    tab_parts::lay_out_page(tab, tab_hbox, tab_vbox,
                            {ret_Pulse_ParamBox->groupbox, ret_Time_ParamBox->groupbox},
                            Ret_GraphBox->groupbox);

    // Plot 1 draws column 3 through log_conductance (update_plot below).
    configure_sweep(COL_NUMBER, Ret_GraphBox.get(), {{0, 2}, {0, 3}},
                    {sweep::LiveSlot::placeholder(QStringLiteral("- A")),
                     sweep::LiveSlot::placeholder(QStringLiteral("- V")),
                     sweep::LiveSlot::fixed2(1, QStringLiteral("V")),
                     sweep::LiveSlot::sci2(2, QStringLiteral("A"))});

    main->LogBox->update_log(QStringLiteral("Retention module loaded"));
}

void CreateClass::run_measurement_start() {
    // This tab's own elapsed-time timer replaces the one RUN started a moment ago
    // (destroying that one stops it), so the end of the run stops the one running.
    begin_run();
    std::cout << "Preparing measurement parameters..." << std::endl;

    params = read_params(tab_parts::field_texts(*ret_Pulse_ParamBox), tab_parts::field_texts(*ret_Time_ParamBox));

    std::cout << "Prepare measurement..." << std::endl;
    prepare_result_table(params.tot_num_measure_points, kHeader);
    Ret_GraphBox->reset_plot();
    port = current_port();
    launch_thread<module_mem_retention::IO_Thread>(params.kwargs(port, scan_type));
}

void CreateClass::update_plot(const Row& array) {
    tab_parts::print_row(array);

    if (is_end_row(array)) {
        // Redraws are coalesced: draw now, before stop_measurement takes the picture.
        Ret_GraphBox->flush();
        measurement_done_flag = true;
        stop_measurement();
        return;
    }

    if (is_new_curve_row(array)) {
        Ret_GraphBox->addnew_plot(0);
        Ret_GraphBox->addnew_plot(1);
        count = 1;
        start = N;
        return;
    }

    // The table grows past tot_num_measure_points when a run sends more rows than
    // expected (a fractional interval over a long time): every row is kept.
    result_data.store_row(N, array);
    // The newest curves hold rows start .. N - 1 already, so the new row is their
    // last point: the same curves as redrawing them from the table.
    const double t = result_data.at(N, 0);
    Ret_GraphBox->append_point(0, t, result_data.at(N, 2));
    Ret_GraphBox->append_point(1, t, log_conductance(result_data.at(N, 3)));
    N += 1;
    count += 1;

    main->LiveBox->set_status_run();
    main->LiveBox->set_values(sweep::live_texts(live_slots(), array));
}

void IO_Thread::run_scan() {
    const double v_program = kwargs.value(QStringLiteral("v_program")).toDouble();
    const double program_width = kwargs.value(QStringLiteral("program_width")).toDouble();
    const double v_read = kwargs.value(QStringLiteral("v_read")).toDouble();
    const double total_time = kwargs.value(QStringLiteral("total_time")).toDouble();
    const int read_interval = whole_ms(kwargs.value(QStringLiteral("read_interval")).toDouble());
    const double delay = kwargs.value(QStringLiteral("wait_time")).toDouble();

    timed::Scan scan;
    scan.scan_type = scan_type.join(QStringLiteral(", "));
    scan.columns = COL_NUMBER;
    scan.interval_ms = read_interval;
    // The pulse is timed by the host: a blocking sleep between two bias commands.
    // Nothing here looks at ABORT; the first timeout does.
    scan.preamble = [this, v_program, program_width, v_read, delay] {
        apply_bias(1, v_program);
        sleep_s(program_width / 1000.0);
        apply_bias(1, v_read);
        sleep_s(delay);
    };
    // repeating_measurement; V_read stays on bias output 1 between reads.
    scan.step = [this, v_read, total_time] {
        // Taken before the read: a read that needs a reconnect keeps the time it began.
        const double current_time = now() - start_time;
        if (current_time > total_time) {
            flag = 0;  // nothing this time; the next timeout ends the run
            return;
        }
        const double current = read_current();
        const double conductance = v_read != 0.0 ? current / v_read : std::numeric_limits<double>::quiet_NaN();
        emit signal(Row{current_time, v_read, current, conductance});
    };
    run_timed(scan);
}

}  // namespace module_mem_retention
