/*
 * Measures current against gate voltage at a series of fixed drain voltages and hands the readings
 * to the tab as rows. tab_setup builds the page and tells the shared sweep code which row columns
 * feed which plot and live value, so that call and the row built in run_scan have to agree on the
 * column order. run_measurement_start turns the panel texts into parameters and launches the
 * thread. There run_scan walks the drain list on the outside and the gate list on the inside,
 * sending each reading by signal and checking flag before each point.
 */
#include "modules/module_fet_transfer.h"

#include <QWidget>

#include <iostream>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

namespace module_fet_transfer {

namespace {
// Names the columns in the order run_scan fills them.
const QString kHeader = QStringLiteral("Gate Voltage(V), Drain Voltage(V), Current(A), Log(Current(A))");
}  // namespace

// Defined here because the header only forward-declares the parameter box, and unique_ptr needs
// the complete type to delete it.
CreateClass::~CreateClass() = default;

void CreateClass::tab_setup() {
    tabTransfer = new QWidget();
    tab = tabTransfer;
    scan_type = QStringLiteral("Transfer");

    Transfer_Gate_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Gate bias setup"), 4, 2);
    Transfer_Gate_ParamBox->set_toggle_item(0, QStringLiteral("Single sweep"), true);
    Transfer_Gate_ParamBox->set_toggle_item(1, QStringLiteral("Double sweep"), false);
    Transfer_Gate_ParamBox->set_item(0, QStringLiteral("Vgs start"), QStringLiteral("0.0"), QStringLiteral("V"));
    Transfer_Gate_ParamBox->set_item(1, QStringLiteral("Vgs stop"), QStringLiteral("5.0"), QStringLiteral("V"));
    Transfer_Gate_ParamBox->set_item(2, QStringLiteral("Vgs step"), QStringLiteral("0.05"), QStringLiteral("V"));
    Transfer_Gate_ParamBox->set_item(3, QStringLiteral("Delay before sweep"), QStringLiteral("1"),
                                     QStringLiteral("s"));

    Transfer_Drain_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Drain bias setup"), 3, 2);
    Transfer_Drain_ParamBox->set_toggle_item(0, QStringLiteral("Linear steps"), false);
    Transfer_Drain_ParamBox->set_toggle_item(1, QStringLiteral("Custom steps"), true);
    // A comma-separated list, matching the Custom steps toggle that starts switched on.
    Transfer_Drain_ParamBox->set_item(0, QStringLiteral("Vds (start)"), QStringLiteral("0.1, 1.0, 5.0"),
                                      QStringLiteral("V"));
    Transfer_Drain_ParamBox->set_item(1, QStringLiteral("Vds stop"), QStringLiteral("1"), QStringLiteral("V"));
    Transfer_Drain_ParamBox->set_item(2, QStringLiteral("Vds step"), QStringLiteral("0.2"), QStringLiteral("V"));

    Transfer_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Transfer characteristics"), 2);
    Transfer_GraphBox->set_titles(0, QStringLiteral("Transfer curves (Ids-Vgs, Linear)"), QStringLiteral("Vgs (V)"),
                                  QStringLiteral("Ids (A)"));
    Transfer_GraphBox->set_titles(1, QStringLiteral("Transfer curves (Ids-Vgs, Semi-Log)"),
                                  QStringLiteral("Vgs (V)"), QStringLiteral("Log(Ids (A))"));

    tab_parts::lay_out_page(tabTransfer, tabTransfer_hbox, tabTransfer_vbox,
                            {Transfer_Gate_ParamBox->groupbox, Transfer_Drain_ParamBox->groupbox},
                            Transfer_GraphBox->groupbox);

    // Plot 0: gate voltage against current; plot 1: against its log10.
    configure_sweep(COL_NUMBER, Transfer_GraphBox.get(), {{0, 2}, {0, 3}},
                    {sweep::LiveSlot::placeholder(QStringLiteral("- A")),
                     sweep::LiveSlot::fixed2(0, QStringLiteral("V")),
                     sweep::LiveSlot::fixed2(1, QStringLiteral("V")),
                     sweep::LiveSlot::sci2(2, QStringLiteral("A"))});

    main->LogBox->update_log(QStringLiteral("FET:Transfer loaded"));
}

void CreateClass::run_measurement_start() {
    // If reading the parameters throws, the launch is not reached and both lists stay empty.
    vds_list.clear();
    vgs_list.clear();
    // Every check passes before anything of the previous run is touched.
    const sweep_params::TwoAxisParams params =
        sweep_params::read_transfer_params(tab_parts::box_texts(*Transfer_Gate_ParamBox),
                                           tab_parts::box_texts(*Transfer_Drain_ParamBox));
    launch_two_axis_run<module_fet_transfer::IO_Thread>(params, kHeader, Transfer_GraphBox.get());
}

// With 3 drain and 2 gate values, a full run sends 4 new-curve rows and 6 data rows.
void IO_Thread::run_scan() {
    std::cout << "Scan type: " << scan_type.join(QStringLiteral(", ")).toStdString() << std::endl;
    const Row new_curve = sweep::new_curve_row(COL_NUMBER);
    // Every run's graphs begin with one empty curve.
    emit signal(new_curve);
    for (const double vds : vds_list) {
        // Tested before the new-curve row goes out, so a run that is ending opens no further empty
        // curve.
        if (flag != 1) break;
        emit signal(new_curve);
        // Set once per curve. From the second curve on, the gate output still holds the previous
        // curve's last value until the inner loop sets it.
        apply_bias(1, vds);
        for (const double vgs : vgs_list) {
            // A change of flag during the waits or the read takes effect at the next point; the
            // current row is still sent.
            if (flag != 1) break;
            apply_bias(2, vgs);
            // The delay falls on every point back at the first gate value: the start
            // of each curve and, after a double sweep, its end.
            if (vgs == vgs_list.first()) sweep::sleep_seconds(wait_time);
            // Each point gets this pause; at the first gate value it comes on top of wait_time.
            sweep::sleep_seconds(sweep::SETTLE_S);
            const double current = read_current();
            // A current of -1e-6 A keeps its sign in the third column and gives -6 in the fourth.
            emit signal(Row{vgs, vds, current, sweep::log_magnitude(current)});
        }
    }
    // Reached after the last point and after a break alike.
    stop();
}

}  // namespace module_fet_transfer
