/*
 * Cycles a device between two pulse voltages on bias output 1 and reads its current at V_read
 * after each pulse. run_measurement_start checks the field texts, prepares the table and graphs,
 * and passes the settings to the thread as a map. run_scan unpacks that map and gives run_timed a
 * small state machine that moves on when the current phase has lasted long enough. Each finished
 * cycle becomes one row, which update_plot stores and draws; an end row makes it stop the
 * measurement. The settings must pass their checks before the old results are cleared.
 */
#include "modules/module_mem_endurance.h"

#include <QVariantMap>
#include <QWidget>

#include <cmath>
#include <iostream>
#include <limits>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"

namespace module_mem_endurance {

namespace {

// Marks a ratio or conductance that has no usable value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QString num(double v) { return QString::fromStdString(text::number_text(v)); }

[[noreturn]] void refuse(const QString& message) { throw ValueError(message.toStdString()); }

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

// Both bounds are accepted: 10 passes, 10.01 is refused. The message spells the range out as text,
// so it has to change together with V_MIN and V_MAX.
void check_voltage(const QString& label, double v) {
    if (!within(v, V_MIN, V_MAX)) refuse(label + QStringLiteral(" ") + num(v) +
                                         QStringLiteral(" exceeds available range (-10..10 V)"));
}

// One message serves both ends: 49 and 100001 are refused with the same wording, while 50 passes.
void check_width(const QString& label, double v) {
    if (!within(v, MIN_WIDTH_MS, WIDTH_MAX_MS))
        refuse(label + QStringLiteral(" ") + num(v) + QStringLiteral(" ms is below the ") +
               QString::number(MIN_WIDTH_MS) + QStringLiteral(" ms host-timing floor or too large"));
}

}  // namespace

// Fields are found by position, so the indices here must match the set_item calls in tab_setup.
// QStringList::value returns a default string for a missing index instead of asserting.
Params read_params(const QStringList& pulse, const QStringList& cycle) {
    // Every field is converted before any range is looked at.
    const double v_set = sweep_params::read_value(pulse.value(0));
    const double set_width = sweep_params::read_value(pulse.value(1));
    const double v_reset = sweep_params::read_value(pulse.value(2));
    const double reset_width = sweep_params::read_value(pulse.value(3));
    const double v_read = sweep_params::read_value(cycle.value(0));
    // The count keeps its digits and a mark for whether it fits, so that a number too large to
    // hold can still be quoted in the refusal.
    const sweep_params::Count cycles = sweep_params::read_count(cycle.value(1));
    const double inter_delay = sweep_params::read_value(cycle.value(2));

    check_voltage(QStringLiteral("V_set"), v_set);
    check_voltage(QStringLiteral("V_reset"), v_reset);
    check_voltage(QStringLiteral("V_read"), v_read);
    check_width(QStringLiteral("SET width"), set_width);
    check_width(QStringLiteral("RESET width"), reset_width);
    // fits is tested first, so value is compared only when it holds the number entered.
    if (!cycles.fits || cycles.value < CYCLES_MIN || cycles.value > CYCLES_MAX)
        refuse(QStringLiteral("Number of cycles ") + QString::fromStdString(cycles.digits) +
               QStringLiteral(" exceeds available range"));
    if (!within(inter_delay, DELAY_MIN_MS, DELAY_MAX_MS))
        refuse(QStringLiteral("Inter-pulse delay ") + num(inter_delay) + QStringLiteral(" exceeds available range"));

    Params p;
    p.v_set = v_set;
    p.set_width = set_width;
    p.v_reset = v_reset;
    p.reset_width = reset_width;
    p.v_read = v_read;
    // The range check above limits the count to 100000, so the narrowing loses nothing.
    p.cycles = static_cast<int>(cycles.value);
    p.inter_delay = inter_delay;
    return p;
}

// Both 1e-6 and -1e-6 give -6. A zero current gives minus infinity and is drawn at -10, as is NaN.
// This is not a lower limit: 1e-12 still gives -12.
double log_point(double amps) {
    const double v = std::log10(std::fabs(amps));
    return std::isfinite(v) ? v : -10.0;
}

// Signs are dropped: 2e-5 over -1e-7 gives 200. A NaN input passes the zero test and is caught by
// the isfinite check, as is a quotient that overflows.
double on_off_ratio(double i_lrs, double i_hrs) {
    const double hrs = std::fabs(i_hrs);
    if (hrs == 0.0) return kNaN;  // no division by zero, no floating-point trap
    const double v = std::fabs(i_lrs) / hrs;
    return std::isfinite(v) ? v : kNaN;
}

// ---------------------------------------------------------------- tab

CreateClass::~CreateClass() {
    // A page that no tab widget took over is ours to delete (its boxes go with it).
    if (tab && !tab->parent()) delete tab;
}

void CreateClass::tab_setup() {
    tab = new QWidget;
    scan_type = QStringLiteral("Endurance");

    end_Pulse_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("SET / RESET pulse"), 4);
    end_Pulse_ParamBox->set_item(0, QStringLiteral("V_set"), QStringLiteral("0.5"), QStringLiteral("V"));
    end_Pulse_ParamBox->set_item(1, QStringLiteral("SET width"), QStringLiteral("100"), QStringLiteral("ms"));
    end_Pulse_ParamBox->set_item(2, QStringLiteral("V_reset"), QStringLiteral("-0.5"), QStringLiteral("V"));
    end_Pulse_ParamBox->set_item(3, QStringLiteral("RESET width"), QStringLiteral("100"), QStringLiteral("ms"));

    end_Cycle_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Read & cycle setup"), 3);
    end_Cycle_ParamBox->set_item(0, QStringLiteral("V_read"), QStringLiteral("0.1"), QStringLiteral("V"));
    end_Cycle_ParamBox->set_item(1, QStringLiteral("Number of cycles"), QStringLiteral("100"),
                                 QStringLiteral("cycles"));
    end_Cycle_ParamBox->set_item(2, QStringLiteral("Inter-pulse delay"), QStringLiteral("50"), QStringLiteral("ms"));

    End_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Endurance characteristics"), 2);
    End_GraphBox->set_titles(0, QStringLiteral("LRS / HRS current (Semi-Log)"), QStringLiteral("Cycle"),
                             QStringLiteral("Log(|I| (A))"));
    End_GraphBox->set_titles(1, QStringLiteral("On/Off ratio"), QStringLiteral("Cycle"),
                             QStringLiteral("I_LRS / I_HRS"));

    tab_parts::lay_out_page(tab, tab_hbox, tab_vbox,
                            {end_Pulse_ParamBox->groupbox, end_Cycle_ParamBox->groupbox},
                            End_GraphBox->groupbox);

    main->LogBox->update_log(QStringLiteral("Endurance module loaded"));
}

void CreateClass::run_measurement_start() {
    // This tab's own elapsed-time timer replaces the one RUN started a moment ago
    // (destroying that one stops it), so the end of the run stops the one running.
    begin_run();
    std::cout << "Preparing measurement parameters..." << std::endl;

    // A refused setting throws here, before the table and graph resets below, and leaves the
    // previous params unchanged.
    params = read_params(tab_parts::field_texts(*end_Pulse_ParamBox), tab_parts::field_texts(*end_Cycle_ParamBox));

    // One row is stored per cycle, with ten to spare: 100 cycles reserve 110 rows.
    tot_num_measure_points = static_cast<long long>(params.cycles) + 10;
    std::cout << "Prepare measurement..." << std::endl;
    reset_result_table(COL_NUMBER, static_cast<std::size_t>(tot_num_measure_points), HEADER);
    End_GraphBox->reset_plot();

    port = current_port();

    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), port);
    kwargs.insert(QStringLiteral("scan_type"), scan_type);
    kwargs.insert(QStringLiteral("v_set"), params.v_set);
    kwargs.insert(QStringLiteral("set_width"), params.set_width);
    kwargs.insert(QStringLiteral("v_reset"), params.v_reset);
    kwargs.insert(QStringLiteral("reset_width"), params.reset_width);
    kwargs.insert(QStringLiteral("v_read"), params.v_read);
    kwargs.insert(QStringLiteral("cycles"), params.cycles);
    kwargs.insert(QStringLiteral("inter_delay"), params.inter_delay);
    launch_thread<module_mem_endurance::IO_Thread>(kwargs);
}

// End and new-curve rows return early, so only data rows are stored and advance N.
void CreateClass::update_plot(const Row& array) {
    tab_parts::print_row(array);

    if (is_end_row(array)) {
        // Redraws are coalesced; the picture taken at the end must show every point.
        End_GraphBox->flush();
        measurement_done_flag = true;
        stop_measurement();
        return;
    }

    if (is_new_curve_row(array)) {
        End_GraphBox->addnew_plot(0);  // LRS, blue once the next one is added
        End_GraphBox->addnew_plot(0);  // HRS, the newest
        End_GraphBox->addnew_plot(1);  // on/off ratio
        count = 1;
        // The table index of the first row belonging to the curves just added.
        start = N;
        return;
    }

    result_data.store_row(N, array);
    // The curves hold the rows start .. N - 1 already and the cycle number only
    // grows, so the new row is appended: the same curves as redrawing them from
    // the table, at a cost that does not grow with the run.
    const double cycle = array.value(0);
    // Positions 3 and 4 follow the row built in run_scan.
    const double i_lrs = array.value(3);
    const double i_hrs = array.value(4);
    // The last argument picks the curve counting back from the newest: 1 is LRS, 0 is HRS.
    End_GraphBox->append_point(0, cycle, log_point(i_lrs), 1);
    End_GraphBox->append_point(0, cycle, log_point(i_hrs), 0);
    End_GraphBox->append_point(1, cycle, on_off_ratio(i_lrs, i_hrs));
    N += 1;
    count += 1;

    main->LiveBox->set_status_run();
    main->LiveBox->set_values({QStringLiteral("- A"), QStringLiteral("- V"),
                               QString::fromStdString(text::sci2(i_lrs)) + QStringLiteral("A"),
                               QString::fromStdString(text::sci2(i_hrs)) + QStringLiteral("A")});
}

// ---------------------------------------------------------------- thread

double IO_Thread::read_at(double v) {
    // Pulses and reads share output 1, so applying the read bias is also what ends the pulse. The
    // settle pause and the read therefore come after the pulse width, not out of it.
    apply_bias(1, v);
    sleep_s(READ_SETTLE_S);
    return read_current();
}

// With the default settings, 100 cycles hold 100 ms + 100 ms each, with 50 ms between cycles:
// 24.95 s in all, before reads and settling are added.
void IO_Thread::run_scan() {
    const double v_set = kwargs.value(QStringLiteral("v_set")).toDouble();
    const double set_width = kwargs.value(QStringLiteral("set_width")).toDouble();
    const double v_reset = kwargs.value(QStringLiteral("v_reset")).toDouble();
    const double reset_width = kwargs.value(QStringLiteral("reset_width")).toDouble();
    const double v_read = kwargs.value(QStringLiteral("v_read")).toDouble();
    const long long cycles = kwargs.value(QStringLiteral("cycles")).toLongLong();
    const double inter_delay = kwargs.value(QStringLiteral("inter_delay")).toDouble();

    // The lambdas below capture this by reference, so no tick may run once run_scan has returned.
    struct State {
        long long cycle = 0;
        int phase = SET_HOLD;
        double t0 = 0.0;
        double i_lrs = kNaN;
    } st;

    // V_read may be 0, which passes the voltage check, and then no conductance can be formed.
    // Otherwise 1e-5 A at 0.1 V gives 1e-4 S.
    const auto conductance = [v_read](double current) { return v_read != 0.0 ? current / v_read : kNaN; };

    const auto tick = [&] {
        // Time is taken from the clock rather than by counting ticks, so a late tick lengthens a
        // phase but does not upset the measure.
        const double elapsed_ms = (now() - st.t0) * 1000.0;
        if (st.phase == SET_HOLD) {
            // With a width of 100, a tick at 99.6 ms returns and one at 100.3 ms goes on, so a
            // pulse may run over but is not cut short.
            if (!(elapsed_ms >= set_width)) return;
            // Kept in the state because the row goes out only after the RESET pulse has been read
            // too.
            st.i_lrs = read_at(v_read);
            // The RESET pulse starts straight from the read bias; the inter-pulse delay applies
            // only after the second read.
            apply_bias(1, v_reset);
            st.phase = RESET_HOLD;
            // Taken after the bias call returns, so the time that call needs does not count
            // towards the width.
            st.t0 = now();
        } else if (st.phase == RESET_HOLD) {
            if (!(elapsed_ms >= reset_width)) return;
            const double i_hrs = read_at(v_read);
            const double g_lrs = conductance(st.i_lrs);
            const double g_hrs = conductance(i_hrs);
            // The order must match HEADER and the positions update_plot reads. Cycle numbers start
            // at 0.
            const Row row{static_cast<double>(st.cycle), v_set, v_reset, st.i_lrs, i_hrs, g_lrs, g_hrs};
            emit signal(row);
            st.cycle = st.cycle + 1;
            // The counter has already moved on: 3 cycles send rows 0, 1 and 2, and the run ends
            // when it reaches 3, with no delay phase after the last row.
            if (st.cycle >= cycles) {
                // Output 1 stays at V_read until stop sets it to 0 V at the next tick.
                flag = 0;
                return;
            }
            // read_at left output 1 at V_read, so the delay is spent at that bias. A delay of 0
            // still waits for the next tick.
            st.phase = DELAY;
            st.t0 = now();
        } else if (st.phase == DELAY) {
            if (!(elapsed_ms >= inter_delay)) return;
            apply_bias(1, v_set);
            st.phase = SET_HOLD;
            st.t0 = now();
        }
    };

    timed::Scan scan;
    scan.scan_type = scan_type.join(QStringLiteral(", "));
    scan.columns = COL_NUMBER;
    scan.interval_ms = BASE_TICK_MS;
    scan.preamble = [&] { apply_bias(1, v_set); };  // the first SET pulse begins
    // Without this, t0 would stay at 0 and the first pulse would be timed from the clock's zero
    // instead of from its own start.
    scan.on_start = [&st](double t) { st.t0 = t; };
    scan.step = tick;
    run_timed(scan);
}

}  // namespace module_mem_endurance
