#pragma once
// Memristor endurance: every cycle a SET pulse, a read of the low-resistance state,
// a RESET pulse, a read of the high-resistance state, one row, then a hold at the
// read bias before the next SET pulse. The pulse widths are kept by the host on a
// 1 ms timer tick, so widths below MIN_WIDTH_MS are refused before a run starts.

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "core/create_class_super.h"
#include "core/module_common.h"
#include "modules/timed_engine.h"
// Complete types: the tab's inherited constructor destroys these members when
// tab_setup throws.
#include "ui/CreateGraphBox.h"
#include "ui/CreateParameterSettingsBox.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace module_mem_endurance {

// Values in a row: cycle, V_set, V_reset, I_LRS, I_HRS, G_LRS, G_HRS.
inline constexpr int COL_NUMBER = 7;
// Smallest SET or RESET width, ms: below it one read takes longer than the pulse.
inline constexpr int MIN_WIDTH_MS = 50;
// Interval of the machine's precise timer, ms.
inline constexpr int BASE_TICK_MS = 1;
// Between applying the read bias and reading the current, s.
inline constexpr double READ_SETTLE_S = 0.005;

// Accepted ranges, bounds included, on the rounded values.
inline constexpr double V_MIN = -10.0;
inline constexpr double V_MAX = 10.0;
inline constexpr double WIDTH_MAX_MS = 100000.0;
inline constexpr long long CYCLES_MIN = 1;
inline constexpr long long CYCLES_MAX = 100000;
inline constexpr double DELAY_MIN_MS = 0.0;
inline constexpr double DELAY_MAX_MS = 100000.0;

inline const QString HEADER =
    QStringLiteral("Cycle, V_set(V), V_reset(V), I_LRS(A), I_HRS(A), G_LRS(S), G_HRS(S)");

// The checked settings of one run.
struct Params {
    double v_set = 0.0;
    double set_width = 0.0;    // ms
    double v_reset = 0.0;
    double reset_width = 0.0;  // ms
    double v_read = 0.0;
    int cycles = 0;
    double inter_delay = 0.0;  // ms
};

// The field texts in panel order (v_set, set_width, v_reset, reset_width, then
// v_read, cycles, inter_delay): all converted first, then checked in the order
// voltages, widths, cycles, delay. The first refusal throws ValueError.
Params read_params(const QStringList& pulse, const QStringList& cycle);

// What a data row draws: log10 |I| with -10 for anything not finite, and
// |I_LRS| / |I_HRS| with NaN for anything not finite.
double log_point(double amps);
double on_off_ratio(double i_lrs, double i_hrs);

class CreateClass : public CreateClass_Super {
public:
    using CreateClass_Super::CreateClass_Super;
    ~CreateClass() override;

    void tab_setup() override;
    // End row: the graphs drawn, then stop_measurement. New-curve row: LRS and HRS
    // curves on graph 0, ratio curve on graph 1. Data row: stored at N, one point
    // on each of the three curves, live values.
    void update_plot(const Row& array) override;
    void run_measurement_start() override;

    std::unique_ptr<CreateParameterSettingsBox> end_Pulse_ParamBox;
    std::unique_ptr<CreateParameterSettingsBox> end_Cycle_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> End_GraphBox;
    QHBoxLayout* tab_hbox = nullptr;
    QVBoxLayout* tab_vbox = nullptr;

    // Set by every run start that passes its checks.
    long long tot_num_measure_points = 0;
    Params params;
    QString port;
};

class IO_Thread : public TimedThread {
    Q_OBJECT
public:
    using TimedThread::TimedThread;

    // Phases of the cycle machine.
    static constexpr int SET_HOLD = 0;
    static constexpr int RESET_HOLD = 1;
    static constexpr int DELAY = 2;

    // Bias output 1 to v, the settle pause, then the averaged current; output 1
    // stays at v.
    double read_at(double v);
    // New-curve row, V_set on output 1, then the machine on a 1 ms tick until the
    // last cycle's row has gone out (or ABORT, or a failure).
    void run_scan() override;
};

}  // namespace module_mem_endurance
