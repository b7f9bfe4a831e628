#pragma once
// Memristor potentiation/depression: a train of identical SET pulses raises the
// device's conductance, a train of identical RESET pulses lowers it, and the
// state is read at a small read bias after every pulse. The whole train may be
// repeated as several P-D loops, one curve each. Per pulse bias output 1 holds
// the pulse amplitude for the pulse width, goes to the read bias for the settle
// pause and the read, then rests at 0 V for the inter-pulse delay, so the reads
// do not disturb the state. Widths and delays are kept by the host on a 1 ms
// timer tick, which is why widths below MIN_WIDTH_MS are refused.

#include <QString>
#include <QStringList>
#include <QVariantMap>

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

namespace module_mem_pd {

// Values in a row: pulse #, phase, loop, V_pulse, V_read, current, conductance.
inline constexpr int COL_NUMBER = 7;
// Shortest SET or RESET width, ms: one read after a pulse takes about this long,
// so a shorter width is refused, never widened.
inline constexpr int MIN_WIDTH_MS = 50;
// Interval of the pulse-train machine's precise timer, ms.
inline constexpr int BASE_TICK_MS = 1;
// Between applying the read bias and reading the current, s.
inline constexpr double READ_SETTLE_S = 0.005;
// Bias output 1 during the inter-pulse delay, V.
inline constexpr double REST_V = 0.0;
// Most pulses of one phase per loop, and of a whole run.
inline constexpr int MAX_PULSES = 100000;
// Phase values, as written in the phase column.
inline constexpr int POTENTIATION = 1;
inline constexpr int DEPRESSION = -1;

// Accepted ranges, bounds included, on the converted values.
inline constexpr double V_MIN = -10.0;
inline constexpr double V_MAX = 10.0;
inline constexpr double WIDTH_MAX_MS = 100000.0;
inline constexpr double DELAY_MIN_MS = 0.0;
inline constexpr double DELAY_MAX_MS = 100000.0;
inline constexpr int LOOPS_MIN = 1;
inline constexpr int LOOPS_MAX = 1000;
// Rows of the result table beyond the pulses of a complete run.
inline constexpr int SPARE_ROWS = 10;

inline const QString HEADER = QStringLiteral(
    "Pulse #, Phase(1=pot -1=dep), Loop, V_pulse(V), V_read(V), Current(A), Conductance(S)");

// The checked settings of one run.
struct Params {
    double v_set = 0.0;        // V
    double set_width = 0.0;    // ms
    double v_reset = 0.0;      // V
    double reset_width = 0.0;  // ms
    double inter_delay = 0.0;  // ms
    double v_read = 0.0;       // V
    int pot_count = 0;
    int dep_count = 0;
    int loops = 0;
    // loops x (pot_count + dep_count) + SPARE_ROWS.
    long long tot_num_measure_points = 0;

    // The thread's named parameters, with the port and the scan type.
    QVariantMap kwargs(const QString& com_port, const QString& scan_type) const;
};

// A count field's text as a whole number. The text is read as one decimal number
// (fraction allowed); a value that is not whole is refused with
// "<name> must be a whole number, got <number>", never truncated. The value is
// kept in a double so that a count beyond every integer type still reaches the
// range checks as it is, neither wrapped nor cut; one too long to be finite is
// refused here. Throws ValueError.
double parse_count(const QString& text, const QString& name);

// The plain decimal form of a whole number (a count inside a message).
QString count_text(double whole);

// The texts of the "Potentiation / depression pulses" rows (V_set, SET width,
// V_reset, RESET width, inter-pulse delay) and of the "Read & train setup" rows
// (V_read, potentiation pulses, depression pulses, loops): every field converted
// in that order, then the ranges in the order voltages, SET width, RESET width,
// delay, pulse counts, at least one pulse, loops, total pulses. The first failure
// throws ValueError with the text shown to the user.
Params read_params(const QStringList& pulse_rows, const QStringList& train_rows);

// What the semi-log graph draws for a conductance: log10 of its magnitude, -10
// where that is not finite (a conductance of 0 or NaN).
double log_conductance(double siemens);

class CreateClass : public CreateClass_Super {
public:
    using CreateClass_Super::CreateClass_Super;
    ~CreateClass() override;

    void tab_setup() override;
    // End row: graphs drawn, then stop_measurement. New-curve row: a new curve on
    // each graph, count = 1, start = N. Data row: stored at N, its point added to
    // the newest curve of both graphs (pulse # against G, and against log10 |G|),
    // live values.
    void update_plot(const Row& array) override;
    // The tab's form of the free function above.
    static double parse_count(const QString& text, const QString& name) {
        return module_mem_pd::parse_count(text, name);
    }
    void run_measurement_start() override;

    std::unique_ptr<CreateParameterSettingsBox> pd_Pulse_ParamBox;
    std::unique_ptr<CreateParameterSettingsBox> pd_Train_ParamBox;
    std::unique_ptr<ui::CreateGraphBox> PD_GraphBox;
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

    // Stages of the pulse-train machine.
    static constexpr int PULSE_HOLD = 0;
    static constexpr int DELAY = 1;

    // Set the read bias, settle, then read the current; output 1 stays at v.
    double read_at(double v);
    // New-curve row, the first pulse on output 1, then the machine on a 1 ms tick:
    // per pulse the hold, the read and its data row, the rest at REST_V; a
    // new-curve row between loops; the run ends at the tick after the last read
    // (or on ABORT, or a failure). Settings come from kwargs by name.
    void run_scan() override;
};

}  // namespace module_mem_pd
