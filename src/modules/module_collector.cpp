#include "modules/module_collector.h"

#include <QWidget>

#include <iostream>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "text/text.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

namespace module_collector {

namespace {
const QString kHeader = QStringLiteral("I_be(uA), Voltage(V), Current(A), Log(Current(A))");
}

CreateClass::~CreateClass() = default;

void CreateClass::tab_setup() {
    tabCollector = new QWidget();
    tab = tabCollector;
    scan_type = QStringLiteral("Collector");

    Collector_Drain_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Collector bias setup"), 4, 2);
    Collector_Drain_ParamBox->set_toggle_item(0, QStringLiteral("Single sweep"), true);
    Collector_Drain_ParamBox->set_toggle_item(1, QStringLiteral("Double sweep"), false);
    Collector_Drain_ParamBox->set_item(0, QStringLiteral("Vc start"), QStringLiteral("0"), QStringLiteral("V"));
    Collector_Drain_ParamBox->set_item(1, QStringLiteral("Vc stop"), QStringLiteral("2"), QStringLiteral("V"));
    Collector_Drain_ParamBox->set_item(2, QStringLiteral("Vc step"), QStringLiteral("0.02"), QStringLiteral("V"));
    Collector_Drain_ParamBox->set_item(3, QStringLiteral("Delay before sweep"), QStringLiteral("1"),
                                       QStringLiteral("s"));

    Collector_Gate_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Base current setup"), 3, 2);
    Collector_Gate_ParamBox->set_toggle_item(0, QStringLiteral("Linear steps"), true);
    Collector_Gate_ParamBox->set_toggle_item(1, QStringLiteral("Custom steps"), false);
    Collector_Gate_ParamBox->set_item(0, QStringLiteral("Ib (start)"), QStringLiteral("2"), QStringLiteral("uA"));
    Collector_Gate_ParamBox->set_item(1, QStringLiteral("Ib stop"), QStringLiteral("10"), QStringLiteral("uA"));
    Collector_Gate_ParamBox->set_item(2, QStringLiteral("Ib step"), QStringLiteral("2"), QStringLiteral("uA"));

    Collector_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Collector characteristics"), 1);
    Collector_GraphBox->set_titles(0, QStringLiteral("Collector characteristic curves (Ic-Vc)"),
                                   QStringLiteral("Vc (V)"), QStringLiteral("Ic (A)"));

    tab_parts::lay_out_page(tabCollector, tabCollector_hbox, tabCollector_vbox,
                            {Collector_Drain_ParamBox->groupbox, Collector_Gate_ParamBox->groupbox},
                            Collector_GraphBox->groupbox);

    // Plot 0: collector voltage against current. The log column is saved, not drawn.
    configure_sweep(COL_NUMBER, Collector_GraphBox.get(), {{1, 2}},
                    {sweep::LiveSlot::fixed2(0, QStringLiteral("uA")),
                     sweep::LiveSlot::placeholder(QStringLiteral("- V")),
                     sweep::LiveSlot::fixed2(1, QStringLiteral("V")),
                     sweep::LiveSlot::sci2(2, QStringLiteral("A"))});

    main->LogBox->update_log(QStringLiteral("BJT Collector module loaded"));
}

void CreateClass::run_measurement_start() {
    // Replacing the field destroys the timer RUN started a moment ago, which stops it:
    // from here on only this one drives the elapsed time, and every later stop of
    // measurement_timer reaches it.
    begin_run(RUN_TIMER_MS);
    disable_other_tabs();
    std::cout << "Preparing tables of biasing values..." << std::endl;

    vds_list = QVector<double>();
    vgs_list = QVector<double>();
    // Every problem of the collector box is reported before any of the base current
    // box; the first refusal leaves the lists as they were emptied.
    const sweep_params::TwoAxisParams params =
        sweep_params::read_collector_params(tab_parts::box_texts(*Collector_Drain_ParamBox),
                                            tab_parts::box_texts(*Collector_Gate_ParamBox));
    tot_num_measure_points = params.tot_num_measure_points;
    launch_two_axis_run<module_collector::IO_Thread>(params, kHeader, Collector_GraphBox.get());
}

void IO_Thread::run_scan() {
    std::cout << "Scan type: " << scan_type.join(QStringLiteral(", ")).toStdString() << std::endl;
    const Row new_curve = sweep::new_curve_row(COL_NUMBER);
    // An empty first curve, before any base current is set.
    emit signal(new_curve);
    for (const double ib : vgs_list) {
        if (flag != 1) break;
        std::cout << "Vgs value:" << std::endl << text::number_text(ib) << "E-6" << std::endl;
        apply_current(ib);
        emit signal(new_curve);
        for (const double vc : vds_list) {
            if (flag != 1) break;
            apply_bias(1, vc);
            // The delay falls on every point back at the first collector value: the
            // start of each curve and, after a double sweep, its end.
            if (vc == vds_list.first()) sweep::sleep_seconds(wait_time);
            sweep::sleep_seconds(sweep::SETTLE_S);
            const double current = read_current();
            emit signal(Row{ib, vc, current, sweep::log_magnitude(current)});
        }
    }
    stop();
}

}  // namespace module_collector
