#pragma once
// FET output curves: the drain current against the drain voltage (bias output 1,
// swept point by point), one curve per gate voltage (bias output 2, stepped).

#include <QString>

#include <memory>

#include "modules/sweep_tab.h"

class CreateParameterSettingsBoxWithToggle;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace module_fet_output {

// Gate voltage, drain voltage, current, log10 of the current's magnitude.
constexpr int COL_NUMBER = 4;

class CreateClass : public sweep::TwoAxisTab {
public:
    using TwoAxisTab::TwoAxisTab;
    ~CreateClass() override;

    void tab_setup() override;
    void run_measurement_start() override;

    // The page; the main window's tab widget takes it over.
    QWidget* tabOutput = nullptr;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> Output_Drain_ParamBox;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> Output_Gate_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> Output_GraphBox;
    QHBoxLayout* tabOutput_hbox = nullptr;
    QVBoxLayout* tabOutput_vbox = nullptr;
};

class IO_Thread : public IO_Thread_Super {
    Q_OBJECT
public:
    using IO_Thread_Super::IO_Thread_Super;
    // Per gate value: a new-curve row, the gate bias, then the drain sweep.
    void run_scan() override;
};

}  // namespace module_fet_output
