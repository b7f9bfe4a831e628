#pragma once
// FET transfer curves: the drain current against the gate voltage (bias output 2,
// swept point by point), one curve per drain voltage (bias output 1, stepped),
// drawn on a linear and on a logarithmic scale.

#include <QString>

#include <memory>

#include "modules/sweep_tab.h"

class CreateParameterSettingsBoxWithToggle;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace module_fet_transfer {

// Gate voltage, drain voltage, current, log10 of the current's magnitude.
constexpr int COL_NUMBER = 4;

class CreateClass : public sweep::TwoAxisTab {
public:
    using TwoAxisTab::TwoAxisTab;
    ~CreateClass() override;

    void tab_setup() override;
    void run_measurement_start() override;

    // The page; the main window's tab widget takes it over.
    QWidget* tabTransfer = nullptr;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> Transfer_Gate_ParamBox;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> Transfer_Drain_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> Transfer_GraphBox;
    QHBoxLayout* tabTransfer_hbox = nullptr;
    QVBoxLayout* tabTransfer_vbox = nullptr;
};

class IO_Thread : public IO_Thread_Super {
    Q_OBJECT
public:
    using IO_Thread_Super::IO_Thread_Super;
    // One leading new-curve row, then per drain value: a new-curve row, the drain
    // bias, then the gate sweep.
    void run_scan() override;
};

}  // namespace module_fet_transfer
