/*
 * Builds the I-V page and runs its voltage sweep. tab_setup must come first, because it creates
 * the boxes that a run start reads. run_measurement_start turns the field texts into a voltage
 * list, prepares the table and graph, and hands the settings to a worker thread in a string-keyed
 * map. The thread's run_scan steps bias output 1 through the list, once per sweep, and emits each
 * reading as a three-column row.
 */
#include "modules/module_IV.h"

#include <QRadioButton>
#include <QVariantMap>
#include <QWidget>

#include <iostream>

#include "modules/sweep_params.h"
#include "modules/tab_parts.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

namespace module_IV {

CreateClass::~CreateClass() {
    // A page that no tab widget took over is ours to delete (its boxes go with it).
    if (tabIV && !tabIV->parent()) delete tabIV;
}

void CreateClass::tab_setup() {
    tabIV = new QWidget;
    tab = tabIV;
    scan_type = QStringLiteral("I-V");

    IV_Drain_ParamBox = std::make_unique<CreateParameterSettingsBoxWithToggle>(
        QStringLiteral("Drain bias setup"), 5, 3, QStringLiteral("vertical"));
    IV_Drain_ParamBox->set_toggle_item(0, QStringLiteral("Single sweep"), true);
    IV_Drain_ParamBox->set_toggle_item(1, QStringLiteral("Double sweep"), false);
    IV_Drain_ParamBox->set_toggle_item(2, QStringLiteral("Cycle sweep"), false);
    IV_Drain_ParamBox->set_item(0, QStringLiteral("Vds start (Neg. Lim. cycle sweep)"), QStringLiteral("-1"),
                                QStringLiteral("V"));
    IV_Drain_ParamBox->set_item(1, QStringLiteral("Vds stop (Pos. Lim. cycle sweep)"), QStringLiteral("1"),
                                QStringLiteral("V"));
    IV_Drain_ParamBox->set_item(2, QStringLiteral("Vds step"), QStringLiteral("0.05"), QStringLiteral("V"));
    IV_Drain_ParamBox->set_item(3, QStringLiteral("Number of sweeps"), QStringLiteral("1"),
                                QStringLiteral("cycle(s)"));
    IV_Drain_ParamBox->set_item(4, QStringLiteral("Delay before sweep"), QStringLiteral("1"), QStringLiteral("s"));

    IV_GraphBox = std::make_unique<ui::CreateGraphBox>(QStringLiteral("I-V characteristics"), 2);
    IV_GraphBox->set_titles(0, QStringLiteral("I-V curves (Linear)"), QStringLiteral("Vds (V)"),
                            QStringLiteral("Ids (A)"));
    IV_GraphBox->set_titles(1, QStringLiteral("I-V curves (Semi-Log)"), QStringLiteral("Vds (V)"),
                            QStringLiteral("Log(Ids(A))"));

    tab_parts::lay_out_page(tabIV, tabIV_hbox, tabIV_vbox, {IV_Drain_ParamBox->groupbox}, IV_GraphBox->groupbox);

    // Column numbers refer to the Row that run_scan emits: 0 is the voltage, 1 the current, 2 its
    // log10. The semi-log graph therefore draws values that are already logarithms, so a current
    // of -1e-6 A appears at -6.
    configure_sweep(COL_NUMBER, IV_GraphBox.get(), {{0, 1}, {0, 2}},
                    {sweep::LiveSlot::placeholder(QStringLiteral("- A")),
                     sweep::LiveSlot::placeholder(QStringLiteral("- V")),
                     sweep::LiveSlot::fixed2(0, QStringLiteral("V")),
                     sweep::LiveSlot::sci2(1, QStringLiteral("A"))});

    main->LogBox->update_log(QStringLiteral("I/V loaded"));
}

// The fields are read before the table and the graph are touched, so a throw while reading them
// leaves the previous run's results on display, though vds_list is already empty.
void CreateClass::run_measurement_start() {
    vds_list.clear();

    sweep_params::BoxTexts drain = tab_parts::box_texts(*IV_Drain_ParamBox);  // toggle1: "Double sweep"
    // box_texts reports only the second button, so the third is added by hand. The index must
    // match the "Cycle sweep" item set in tab_setup.
    drain.toggle2 = IV_Drain_ParamBox->rbtn_list[2]->isChecked();              // "Cycle sweep"
    const sweep_params::IVParams params = sweep_params::read_iv_params(drain);
    vds_list = params.vds_list;
    wait_time = params.wait_time;
    repeat_num = params.repeat_num;

    std::cout << "Table prepared" << std::endl;
    std::cout << "Bias parameters:" << std::endl;
    std::cout << "Prepare measurement..." << std::endl;

    prepare_result_table(params.tot_num_measure_points, QStringLiteral("Voltage(V), Current(A), Log(Current(A))"));
    IV_GraphBox->reset_plot();

    port = current_port();
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), port);
    kwargs.insert(QStringLiteral("scan_type"), scan_type);
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(vds_list));
    kwargs.insert(QStringLiteral("wait_time"), wait_time);
    // The map carries the count as an int; any count up to MAX_SWEEPS (10000) fits without loss.
    kwargs.insert(QStringLiteral("repeat_num"), static_cast<int>(repeat_num));
    launch_thread<module_IV::IO_Thread>(kwargs);
}

void IO_Thread::run_scan() {
    std::cout << "Scan type: " << scan_type.join(QStringLiteral(", ")).toStdString() << std::endl;

    const Row new_curve = sweep::new_curve_row(COL_NUMBER);
    // This row comes on top of the one each sweep emits. Three voltages swept twice give 1 + 2 *
    // (1 + 3) = 9 rows, six of them data.
    emit signal(new_curve);
    for (int sweep_index = 0; sweep_index < repeat_num; ++sweep_index) {
        if (flag.load() != 1) break;
        emit signal(new_curve);
        sweep::sleep_seconds(wait_time);
        for (const double vds : vds_list) {
            // Tested before each voltage, so a cleared flag lets the point in progress finish and
            // no further bias is applied; the outer test then ends the remaining sweeps.
            if (flag.load() != 1) break;
            apply_bias(1, vds);
            // The pause has to sit between the bias and the reading, or the current would be
            // sampled while the output is still changing.
            sweep::sleep_seconds(sweep::SETTLE_S);
            const double current = read_current();
            emit signal(Row{vds, current, sweep::log_magnitude(current)});
        }
    }
    stop();
}

}  // namespace module_IV
