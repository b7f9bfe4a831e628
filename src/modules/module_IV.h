#pragma once
// I-V curves of a two-terminal device: bias output 1 is stepped through a list
// of voltages (a single, double or cycle sweep), the current read at each, and the
// whole list run a chosen number of times, one curve per sweep.

#include <QString>
#include <QVector>

#include <memory>

#include "modules/sweep_tab.h"
// Complete types: the tab's inherited constructor destroys these members when
// tab_setup throws.
#include "ui/CreateGraphBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace module_IV {

// Voltage, current, log10 of the current's magnitude.
constexpr int COL_NUMBER = 3;
// The most sweeps one run may ask for.
constexpr long long MAX_SWEEPS = 10000;

class CreateClass : public sweep::SweepTab {
public:
    using SweepTab::SweepTab;
    ~CreateClass() override;

    void tab_setup() override;
    void run_measurement_start() override;

    // The page; the main window's tab widget takes it over.
    QWidget* tabIV = nullptr;
    std::unique_ptr<CreateParameterSettingsBoxWithToggle> IV_Drain_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> IV_GraphBox;
    QHBoxLayout* tabIV_hbox = nullptr;
    QVBoxLayout* tabIV_vbox = nullptr;

    // Set by every run start (a refused start may leave them half set).
    QVector<double> vds_list;
    double wait_time = 0.0;
    long long repeat_num = 0;
    QString port;
};

class IO_Thread : public IO_Thread_Super {
    Q_OBJECT
public:
    using IO_Thread_Super::IO_Thread_Super;
    // A new-curve row, then per sweep: a new-curve row, the delay, and per voltage
    // the bias, the settling pause, the current and the data row. Ends with stop().
    void run_scan() override;
};

}  // namespace module_IV
