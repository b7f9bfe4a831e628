/*
 * Measures drain current against drain voltage, one curve per gate voltage. A run start reads both
 * settings boxes into one parameter set and passes it to launch_two_axis_run together with the
 * thread type, table header and graph. In the thread, run_scan holds bias output 2 at a gate value
 * while bias output 1 goes through the drain list, emitting one four-column row per point.
 */
#include "modules/module_fet_output.h"

#include <QWidget>

#include <iostream>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

namespace module_fet_output {

namespace {
// The names follow the column order of the Row emitted in run_scan; changing one means changing
// the other, as well as the column numbers given to configure_sweep.
const QString kHeader = QStringLiteral("Gate Voltage(V), Drain Voltage(V), Current(A), Log(Current(A))");
}  // namespace

CreateClass::~CreateClass() = default;

void CreateClass::tab_setup() {
    tabOutput = new QWidget();
    tab = tabOutput;
    scan_type = QStringLiteral("Output");

    Output_Drain_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Drain bias setup"), 4, 2);
    Output_Drain_ParamBox->set_toggle_item(0, QStringLiteral("Single sweep"), true);
    Output_Drain_ParamBox->set_toggle_item(1, QStringLiteral("Double sweep"), false);
    Output_Drain_ParamBox->set_item(0, QStringLiteral("Vds start"), QStringLiteral("0.0"), QStringLiteral("V"));
    Output_Drain_ParamBox->set_item(1, QStringLiteral("Vds stop"), QStringLiteral("5.0"), QStringLiteral("V"));
    Output_Drain_ParamBox->set_item(2, QStringLiteral("Vds step"), QStringLiteral("0.05"), QStringLiteral("V"));
    Output_Drain_ParamBox->set_item(3, QStringLiteral("Delay before sweep"), QStringLiteral("1"), QStringLiteral("s"));

    Output_Gate_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Gate bias setup"), 3, 2);
    Output_Gate_ParamBox->set_toggle_item(0, QStringLiteral("Linear steps"), true);
    Output_Gate_ParamBox->set_toggle_item(1, QStringLiteral("Custom steps"), false);
    Output_Gate_ParamBox->set_item(0, QStringLiteral("Vgs (start)"), QStringLiteral("0.0"), QStringLiteral("V"));
    Output_Gate_ParamBox->set_item(1, QStringLiteral("Vgs stop"), QStringLiteral("5.0"), QStringLiteral("V"));
    Output_Gate_ParamBox->set_item(2, QStringLiteral("Vgs step"), QStringLiteral("1.0"), QStringLiteral("V"));

    Output_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Output characteristics"), 1);
    Output_GraphBox->set_titles(0, QStringLiteral("Output curves (Ids-Vds)"), QStringLiteral("Vds (V)"),
                                QStringLiteral("Ids (A)"));

    tab_parts::lay_out_page(tabOutput, tabOutput_hbox, tabOutput_vbox,
                            {Output_Drain_ParamBox->groupbox, Output_Gate_ParamBox->groupbox},
                            Output_GraphBox->groupbox);

    // Plot 0: drain voltage against current. The log column is saved, not drawn.
    configure_sweep(COL_NUMBER, Output_GraphBox.get(), {{1, 2}},
                    {sweep::LiveSlot::placeholder(QStringLiteral("- A")),
                     sweep::LiveSlot::fixed2(0, QStringLiteral("V")),
                     sweep::LiveSlot::fixed2(1, QStringLiteral("V")),
                     sweep::LiveSlot::sci2(2, QStringLiteral("A"))});

    main->LogBox->update_log(QStringLiteral("FET:Output loaded"));
}

// Both lists are emptied before the fields are read, so a refused start cannot leave the last
// run's voltages in them.
void CreateClass::run_measurement_start() {
    vds_list.clear();
    vgs_list.clear();
    // Every check passes before anything of the previous run is touched.
    const sweep_params::TwoAxisParams params =
        sweep_params::read_output_params(tab_parts::box_texts(*Output_Drain_ParamBox),
                                         tab_parts::box_texts(*Output_Gate_ParamBox));
    launch_two_axis_run<module_fet_output::IO_Thread>(params, kHeader, Output_GraphBox.get());
}

// Two gate values and the double-sweep drain list 0, 1, 2, 1, 0 give 2 * (1 + 5) = 12 rows. With
// wait_time at 1 s, each of those curves pauses twice for the delay, at its first and its last
// point.
void IO_Thread::run_scan() {
    std::cout << "Scan type: " << scan_type.join(QStringLiteral(", ")).toStdString() << std::endl;
    const Row new_curve = sweep::new_curve_row(COL_NUMBER);
    for (const double vgs : vgs_list) {
        // When the inner loop breaks on a cleared flag, this test ends the run before another
        // curve is opened or another gate bias applied.
        if (flag != 1) break;
        emit signal(new_curve);
        // Set once per curve and held through the drain loop. From the second curve on, the drain
        // output is still at the previous curve's last voltage when the gate changes; the delay at
        // the first drain point then gives both outputs time to settle.
        apply_bias(2, vgs);
        for (const double vds : vds_list) {
            if (flag != 1) break;
            apply_bias(1, vds);
            // The delay falls on every point back at the first drain value: the
            // start of each curve and, after a double sweep, its end.
            if (vds == vds_list.first()) sweep::sleep_seconds(wait_time);
            sweep::sleep_seconds(sweep::SETTLE_S);
            const double current = read_current();
            emit signal(Row{vgs, vds, current, sweep::log_magnitude(current)});
            // A second pause after the reading, so each point costs two settling times plus the
            // read. It also separates a curve's last reading from the next gate change.
            sweep::sleep_seconds(sweep::SETTLE_S);
        }
    }
    // Reached after a full scan and after an early break alike, so both end the same way.
    stop();
}

}  // namespace module_fet_output
