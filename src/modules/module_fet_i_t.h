#pragma once
// FET drain current against time: bias output 1 holds one drain bias while the
// current is sampled at a fixed interval until the measurement time has passed.
// The gate output is not set.

#include <QString>
#include <QVector>

#include <memory>

#include "modules/sweep_tab.h"
#include "modules/timed_engine.h"
// Complete types: the tab's inherited constructor destroys these members when
// tab_setup throws.
#include "ui/CreateGraphBox.h"
#include "ui/CreateParameterSettingsBox.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace module_fet_i_t {

// Checked ranges of the fields (bounds inclusive, on the rounded value).
inline constexpr double VDS_MIN = -10.0;
inline constexpr double VDS_MAX = 10.0;
inline constexpr double TIME_MIN_S = 0.05;
inline constexpr double TIME_MAX_S = 3600.0;
inline constexpr double INTERVAL_MIN_MS = 50;
inline constexpr double INTERVAL_MAX_MS = 100000;
inline constexpr double DELAY_MIN_S = 0.0;
inline constexpr double DELAY_MAX_S = 100.0;

// Rows of the result table for a run: time * 1000.0 / interval, truncated, plus 10000.
long long table_rows(double measurement_time_s, int interval_ms);

class CreateClass : public sweep::SweepTab {
public:
    using SweepTab::SweepTab;
    ~CreateClass() override;

    void tab_setup() override;
    void run_measurement_start() override;
    // The framework's row handling; on the end row the plots are drawn first, so
    // the window picture holds every point.
    void update_plot(const Row& array) override;

    // The page; the main window's tab widget takes it over.
    std::unique_ptr<CreateParameterSettingsBox> it_Drain_ParamBox;
    std::unique_ptr<CreateParameterSettingsBox> it_Time_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> Time_GraphBox;
    QHBoxLayout* tab_hbox = nullptr;
    QVBoxLayout* tab_vbox = nullptr;

    // Set by every run start (a refused start may leave them half set).
    int num_bias = 1;
    QVector<double> vds_list;
    double stress_time_list = 0.0;  // measurement time, s (one number)
    int pulse_width = 0;            // sampling interval, ms
    double wait_time = 0.0;         // delay before sampling, s
    QString port;
};

class IO_Thread : public TimedThread {
    Q_OBJECT
public:
    using TimedThread::TimedThread;
    // New-curve row, Vds on bias output 1, the delay, then one row per timeout
    // (time, Vds, current, log10 |current|) while the elapsed time does not
    // exceed the measurement time.
    void run_scan() override;
};

}  // namespace module_fet_i_t
