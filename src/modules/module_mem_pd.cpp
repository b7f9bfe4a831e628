#include "modules/module_mem_pd.h"

#include <QWidget>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "modules/sweep_tab.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"

namespace module_mem_pd {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QString num(double v) { return QString::fromStdString(text::number_text(v)); }

[[noreturn]] void refuse(const QString& message) { throw ValueError(message.toStdString()); }

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

void check_voltage(const QString& name, double v) {
    if (!within(v, V_MIN, V_MAX))
        refuse(name + QStringLiteral(" ") + num(v) + QStringLiteral(" exceeds available range (-10..10 V)"));
}

void check_width(const QString& name, double v) {
    if (!within(v, MIN_WIDTH_MS, WIDTH_MAX_MS))
        refuse(name + QStringLiteral(" ") + num(v) + QStringLiteral(" ms is below the ") +
               QString::number(MIN_WIDTH_MS) + QStringLiteral(" ms host-timing floor or too large"));
}

void check_pulses(const QString& name, double count) {
    if (!within(count, 0.0, MAX_PULSES))
        refuse(name + QStringLiteral(" ") + count_text(count) + QStringLiteral(" exceeds available range (0..") +
               QString::number(MAX_PULSES) + QStringLiteral(")"));
}

// The live values: no source current, the pulse amplitude, the read bias, the current.
const sweep::LiveSlots kLive{sweep::LiveSlot::placeholder(QStringLiteral("- A")),
                             sweep::LiveSlot::fixed2(3, QStringLiteral("V")),
                             sweep::LiveSlot::fixed2(4, QStringLiteral("V")),
                             sweep::LiveSlot::sci2(5, QStringLiteral("A"))};

}  // namespace

QString count_text(double whole) {
    if (std::fabs(whole) < 9.0e18) return QString::fromStdString(text::integer_text(static_cast<long long>(whole)));
    if (!std::isfinite(whole)) return num(whole);
    // Beyond long long: the exact digits of the double's integer value.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

double parse_count(const QString& text, const QString& name) {
    const double v = sweep_params::read_unrounded(text);
    // A text too long to be finite has no whole value to check a range on.
    if (!std::isfinite(v) || v != std::trunc(v))
        refuse(name + QStringLiteral(" must be a whole number, got ") + num(v));
    return std::trunc(v) + 0.0;  // -0 counts as 0
}

Params read_params(const QStringList& pulse_rows, const QStringList& train_rows) {
    // Every field is converted before any range is looked at.
    const double v_set = sweep_params::read_value(pulse_rows.value(0));
    const double set_width = sweep_params::read_value(pulse_rows.value(1));
    const double v_reset = sweep_params::read_value(pulse_rows.value(2));
    const double reset_width = sweep_params::read_value(pulse_rows.value(3));
    const double inter_delay = sweep_params::read_value(pulse_rows.value(4));
    const double v_read = sweep_params::read_value(train_rows.value(0));
    const QString pot_name = QStringLiteral("Potentiation pulses");
    const QString dep_name = QStringLiteral("Depression pulses");
    const QString loops_name = QStringLiteral("Number of P-D loops");
    const double pot = parse_count(train_rows.value(1), pot_name);
    const double dep = parse_count(train_rows.value(2), dep_name);
    const double loops = parse_count(train_rows.value(3), loops_name);

    check_voltage(QStringLiteral("V_set"), v_set);
    check_voltage(QStringLiteral("V_reset"), v_reset);
    check_voltage(QStringLiteral("V_read"), v_read);
    check_width(QStringLiteral("SET width"), set_width);
    check_width(QStringLiteral("RESET width"), reset_width);
    if (!within(inter_delay, DELAY_MIN_MS, DELAY_MAX_MS))
        refuse(QStringLiteral("Inter-pulse delay ") + num(inter_delay) + QStringLiteral(" exceeds available range"));
    check_pulses(pot_name, pot);
    check_pulses(dep_name, dep);
    if (!(pot + dep >= 1.0)) refuse(QStringLiteral("At least one pulse is required"));
    if (!within(loops, LOOPS_MIN, LOOPS_MAX))
        refuse(loops_name + QStringLiteral(" ") + count_text(loops) +
               QStringLiteral(" exceeds available range (1..1000)"));
    // Every factor is bounded by now, so the product is exact.
    const long long total = static_cast<long long>(loops) * (static_cast<long long>(pot) + static_cast<long long>(dep));
    if (total > MAX_PULSES)
        refuse(QStringLiteral("Total pulses ") + QString::fromStdString(text::integer_text(total)) +
               QStringLiteral(" exceeds available range (") + QString::number(MAX_PULSES) + QStringLiteral(")"));

    Params p;
    p.v_set = v_set;
    p.set_width = set_width;
    p.v_reset = v_reset;
    p.reset_width = reset_width;
    p.inter_delay = inter_delay;
    p.v_read = v_read;
    p.pot_count = static_cast<int>(pot);
    p.dep_count = static_cast<int>(dep);
    p.loops = static_cast<int>(loops);
    p.tot_num_measure_points = total + SPARE_ROWS;
    return p;
}

QVariantMap Params::kwargs(const QString& com_port, const QString& scan_type) const {
    QVariantMap kw;
    kw.insert(QStringLiteral("com_port"), com_port);
    kw.insert(QStringLiteral("scan_type"), scan_type);
    kw.insert(QStringLiteral("v_set"), v_set);
    kw.insert(QStringLiteral("set_width"), set_width);
    kw.insert(QStringLiteral("v_reset"), v_reset);
    kw.insert(QStringLiteral("reset_width"), reset_width);
    kw.insert(QStringLiteral("inter_delay"), inter_delay);
    kw.insert(QStringLiteral("v_read"), v_read);
    kw.insert(QStringLiteral("pot_count"), pot_count);
    kw.insert(QStringLiteral("dep_count"), dep_count);
    kw.insert(QStringLiteral("loops"), loops);
    return kw;
}

double log_conductance(double siemens) {
    const double v = std::log10(std::fabs(siemens));
    return std::isfinite(v) ? v : -10.0;
}

// ---------------------------------------------------------------- tab

CreateClass::~CreateClass() {
    // A page that no tab widget took over is ours to delete (its boxes go with it).
    if (tab && !tab->parent()) delete tab;
}

void CreateClass::tab_setup() {
    tab = new QWidget;
    scan_type = QStringLiteral("P-D");

    pd_Pulse_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Potentiation / depression pulses"), 5);
    pd_Pulse_ParamBox->set_item(0, QStringLiteral("V_set (potentiation)"), QStringLiteral("0.5"), QStringLiteral("V"));
    pd_Pulse_ParamBox->set_item(1, QStringLiteral("SET width"), QStringLiteral("100"), QStringLiteral("ms"));
    pd_Pulse_ParamBox->set_item(2, QStringLiteral("V_reset (depression)"), QStringLiteral("-0.5"), QStringLiteral("V"));
    pd_Pulse_ParamBox->set_item(3, QStringLiteral("RESET width"), QStringLiteral("100"), QStringLiteral("ms"));
    pd_Pulse_ParamBox->set_item(4, QStringLiteral("Inter-pulse delay"), QStringLiteral("50"), QStringLiteral("ms"));

    pd_Train_ParamBox = std::make_unique<CreateParameterSettingsBox>(QStringLiteral("Read & train setup"), 4);
    pd_Train_ParamBox->set_item(0, QStringLiteral("V_read"), QStringLiteral("0.1"), QStringLiteral("V"));
    pd_Train_ParamBox->set_item(1, QStringLiteral("Potentiation pulses"), QStringLiteral("30"),
                                QStringLiteral("pulse(s)"));
    pd_Train_ParamBox->set_item(2, QStringLiteral("Depression pulses"), QStringLiteral("30"),
                                QStringLiteral("pulse(s)"));
    pd_Train_ParamBox->set_item(3, QStringLiteral("Number of P-D loops"), QStringLiteral("1"),
                                QStringLiteral("loop(s)"));

    PD_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Weight update characteristics"), 2);
    PD_GraphBox->set_titles(0, QStringLiteral("Conductance vs pulse # (Linear)"), QStringLiteral("Pulse #"),
                            QStringLiteral("G (S)"));
    PD_GraphBox->set_titles(1, QStringLiteral("Conductance vs pulse # (Semi-Log)"), QStringLiteral("Pulse #"),
                            QStringLiteral("Log(G (S))"));

    tab_parts::lay_out_page(tab, tab_hbox, tab_vbox,
                            {pd_Pulse_ParamBox->groupbox, pd_Train_ParamBox->groupbox},
                            PD_GraphBox->groupbox);

    main->LogBox->update_log(QStringLiteral("P-D module loaded"));
}

void CreateClass::run_measurement_start() {
    // This tab's own elapsed-time timer replaces the one RUN started a moment ago
    // (destroying that one stops it), so the end of the run stops the one running.
    begin_run();
    std::cout << "Preparing measurement parameters..." << std::endl;

    params = read_params(tab_parts::field_texts(*pd_Pulse_ParamBox), tab_parts::field_texts(*pd_Train_ParamBox));

    tot_num_measure_points = params.tot_num_measure_points;
    std::cout << "Prepare measurement..." << std::endl;
    reset_result_table(COL_NUMBER, static_cast<std::size_t>(tot_num_measure_points), HEADER);
    PD_GraphBox->reset_plot();

    port = current_port();

    launch_thread<module_mem_pd::IO_Thread>(params.kwargs(port, scan_type));
}

void CreateClass::update_plot(const Row& array) {
    tab_parts::print_row(array);

    if (is_end_row(array)) {
        // Redraws are coalesced; the picture taken at the end must show every point.
        PD_GraphBox->flush();
        measurement_done_flag = true;
        stop_measurement();
        return;
    }

    if (is_new_curve_row(array)) {
        PD_GraphBox->addnew_plot(0);
        PD_GraphBox->addnew_plot(1);
        count = 1;
        start = N;
        return;
    }

    result_data.store_row(N, array);
    // The newest curves hold the rows start .. N - 1 already and the pulse number
    // only grows, so the new point is appended: the same curves as redrawing them
    // from the table, at a cost that does not grow with the loop.
    const double pulse = array.value(0);
    const double siemens = array.value(6);
    PD_GraphBox->append_point(0, pulse, siemens);
    PD_GraphBox->append_point(1, pulse, log_conductance(siemens));
    N += 1;
    count += 1;

    main->LiveBox->set_status_run();
    main->LiveBox->set_values(sweep::live_texts(kLive, array));
}

// ---------------------------------------------------------------- thread

double IO_Thread::read_at(double v) {
    apply_bias(1, v);
    sleep_s(READ_SETTLE_S);
    return read_current();
}

void IO_Thread::run_scan() {
    const double v_set = kwargs.value(QStringLiteral("v_set")).toDouble();
    const double set_width = kwargs.value(QStringLiteral("set_width")).toDouble();
    const double v_reset = kwargs.value(QStringLiteral("v_reset")).toDouble();
    const double reset_width = kwargs.value(QStringLiteral("reset_width")).toDouble();
    const double inter_delay = kwargs.value(QStringLiteral("inter_delay")).toDouble();
    const double v_read = kwargs.value(QStringLiteral("v_read")).toDouble();
    const int pot_count = kwargs.value(QStringLiteral("pot_count")).toInt();
    const int dep_count = kwargs.value(QStringLiteral("dep_count")).toInt();
    const int loops = kwargs.value(QStringLiteral("loops")).toInt();

    // The train cursor: where the machine stands, shared by advance and tick.
    struct Cursor {
        int loop = 0;
        int phase = POTENTIATION;  // set before the first pulse
        int n = 0;                 // pulses completed in this phase of this loop
        int stage = PULSE_HOLD;
        double t0 = 0.0;           // when the current stage began, s
        long long idx = 0;         // pulses read in the whole run
    } st;

    // Any phase other than POTENTIATION counts as depression.
    const auto amplitude = [&](int phase) { return phase == POTENTIATION ? v_set : v_reset; };
    const auto width = [&](int phase) { return phase == POTENTIATION ? set_width : reset_width; };
    const auto count = [&](int phase) { return phase == POTENTIATION ? pot_count : dep_count; };
    // A phase without pulses is skipped.
    const auto first_phase = [&] { return pot_count > 0 ? POTENTIATION : DEPRESSION; };

    enum class Step { Next, NewLoop, Done };
    const auto advance = [&] {
        st.n += 1;
        if (st.n < count(st.phase)) return Step::Next;
        if (st.phase == POTENTIATION && dep_count > 0) {
            st.phase = DEPRESSION;
            st.n = 0;
            return Step::Next;
        }
        st.loop += 1;
        if (st.loop >= loops) return Step::Done;
        st.phase = first_phase();
        st.n = 0;
        return Step::NewLoop;
    };

    const auto tick = [&] {
        const double elapsed_ms = (now() - st.t0) * 1000.0;
        if (st.stage == PULSE_HOLD) {
            if (elapsed_ms < width(st.phase)) return;  // the pulse goes on
            // Straight from the pulse amplitude to the read bias.
            const double current = read_at(v_read);
            const double conductance = v_read != 0.0 ? current / v_read : kNaN;
            st.idx += 1;
            emit signal(Row{static_cast<double>(st.idx), static_cast<double>(st.phase), static_cast<double>(st.loop),
                            amplitude(st.phase), v_read, current, conductance});
            const Step step = advance();
            if (step == Step::Done) {
                // Output 1 stays at the read bias until stop sets 0 V at the next tick.
                flag = 0;
                return;
            }
            if (step == Step::NewLoop) emit signal(timed::new_curve_row(COL_NUMBER));
            apply_bias(1, REST_V);
            st.stage = DELAY;
            st.t0 = now();
        } else if (st.stage == DELAY) {
            if (elapsed_ms < inter_delay) return;
            apply_bias(1, amplitude(st.phase));  // the pulse advance moved to
            st.stage = PULSE_HOLD;
            st.t0 = now();
        }
    };

    timed::Scan scan;
    scan.scan_type = scan_type.join(QStringLiteral(", "));
    scan.columns = COL_NUMBER;
    scan.interval_ms = BASE_TICK_MS;
    scan.preamble = [&] {
        st.phase = first_phase();
        apply_bias(1, amplitude(st.phase));  // the first pulse begins
    };
    // Taken after the pulse command has returned: no hold is shorter than asked.
    scan.on_start = [&st](double t) { st.t0 = t; };
    scan.step = tick;
    run_timed(scan);
}

}  // namespace module_mem_pd
