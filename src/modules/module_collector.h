#pragma once
// BJT collector curves: the collector current against the collector voltage
// (bias output 1, swept point by point), one curve per base current (the board's
// current output, set once per curve).

#include <QString>

#include <memory>

#include "modules/sweep_tab.h"
// Complete types: whoever makes the tab (create<CreateClass>) also destroys its panels.
#include "ui/CreateGraphBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace module_collector {

// Base current (uA), collector voltage (V), current (A), log10 of the current's magnitude.
constexpr int COL_NUMBER = 4;

// The elapsed-time timer this tab starts for itself at every run, in milliseconds.
inline constexpr int RUN_TIMER_MS = 10;

class CreateClass : public sweep::TwoAxisTab {
public:
    using TwoAxisTab::TwoAxisTab;
    ~CreateClass() override;

    void tab_setup() override;
    // Restarts the elapsed-time display on a timer of its own, reads and checks the
    // fields (ValueError refuses the run), prepares the table and the graph, opens
    // the port (LinkLostError) and starts the thread.
    void run_measurement_start() override;

    // The page; the main window's tab widget takes it over.
    QWidget* tabCollector = nullptr;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> Collector_Drain_ParamBox;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> Collector_Gate_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> Collector_GraphBox;
    QHBoxLayout* tabCollector_hbox = nullptr;
    QVBoxLayout* tabCollector_vbox = nullptr;

    // vds_list (set by every run start) holds the collector voltages (V), a double
    // sweep already applied; vgs_list the base currents (uA), never voltages here.
};

class IO_Thread : public IO_Thread_Super {
    Q_OBJECT
public:
    using IO_Thread_Super::IO_Thread_Super;
    // An empty first curve; then per base current: the current output set, a
    // new-curve row and the collector sweep (the delay before each point whose
    // voltage is the sweep's first).
    void run_scan() override;
};

}  // namespace module_collector
