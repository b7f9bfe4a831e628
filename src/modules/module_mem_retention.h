#pragma once
// Memristor retention: one programming pulse on bias output 1 (SET or RESET by
// its level), then a small read bias held while the current and the conductance
// are sampled at a fixed interval until the total retention time has passed.

#include <QString>
#include <QStringList>
#include <QVariantMap>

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

namespace module_mem_retention {

// Time, read voltage, current, conductance.
inline constexpr int COL_NUMBER = 4;
// Shortest program width and read interval accepted, ms: below it the host's
// own timing (a blocking sleep, a timer in a busy thread) is no longer trusted.
inline constexpr int MIN_INTERVAL_MS = 50;

// Checked ranges of the fields (bounds inclusive, on the rounded value).
inline constexpr double V_MIN = -10.0;
inline constexpr double V_MAX = 10.0;
inline constexpr double WIDTH_MAX_MS = 100000.0;  // program width and read interval
inline constexpr double TOTAL_MIN_S = 0.05;
inline constexpr double TOTAL_MAX_S = 86400.0;
inline constexpr double DELAY_MIN_S = 0.0;
inline constexpr double DELAY_MAX_S = 100.0;

// The six settings of a run, each rounded to ROUNDNUM places.
struct Params {
    double v_program = 0.0;      // V
    double program_width = 0.0;  // ms
    double v_read = 0.0;         // V
    double total_time = 0.0;     // s
    double read_interval = 0.0;  // ms
    double wait_time = 0.0;      // s
    // Rows the result table expects: total_time * 1000.0 / read_interval,
    // truncated, plus 10000 spare rows.
    long long tot_num_measure_points = 0;

    // The named parameters of the thread, with the port and the scan type.
    QVariantMap kwargs(const QString& com_port, const QString& scan_type) const;
};

// Converts the texts of the "Program & read setup" rows (V_program, Program
// width, V_read) and the "Measurement speed setup" rows (Total retention time,
// Read interval, Delay before first read): all six first, then the ranges in
// the order V_program, V_read, program width, read interval, total time, delay.
// The first failure throws ValueError with the text shown to the user.
Params read_params(const QStringList& pulse_rows, const QStringList& time_rows);

class CreateClass : public sweep::SweepTab {
public:
    using SweepTab::SweepTab;
    ~CreateClass() override;

    void tab_setup() override;
    void run_measurement_start() override;
    // End row: plots drawn, then the end of the run. New-curve row: one new curve
    // on each plot. Data row: stored unchanged; plot 0 gets (time, current), plot
    // 1 (time, log10 |conductance|, -10 where that is not finite); live values.
    void update_plot(const Row& array) override;

    // The page; the main window's tab widget takes it over.
    std::unique_ptr<CreateParameterSettingsBox> ret_Pulse_ParamBox;
    std::unique_ptr<CreateParameterSettingsBox> ret_Time_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> Ret_GraphBox;
    QHBoxLayout* tab_hbox = nullptr;
    QVBoxLayout* tab_vbox = nullptr;

    // Set by every run start that passes the checks.
    Params params;
    QString port;
};

// The y value plot 1 draws for a conductance: log10 of its magnitude, -10 when
// that is not finite (a conductance of 0 or NaN).
double log_conductance(double siemens);

class IO_Thread : public TimedThread {
    Q_OBJECT
public:
    using TimedThread::TimedThread;
    // New-curve row; v_program on bias output 1 for program_width ms; v_read;
    // the delay; then one row per timeout (time, v_read, current, conductance)
    // while the elapsed time does not exceed total_time. The settings come from
    // kwargs by name.
    void run_scan() override;
};

}  // namespace module_mem_retention
