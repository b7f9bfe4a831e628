#pragma once
// How the sweep tabs turn the texts of their parameter fields into numbers and bias
// lists, with every check the user may run into. Pure functions: the tabs pass the
// field texts and toggle states read at RUN and get the lists back, or a ValueError
// whose text is shown to the user. The first refusal in reading order is the one
// thrown; nothing is read after it.

#include <QString>
#include <QStringList>
#include <QVector>

#include <string>

#include "text/value_error.h"

namespace sweep_params {

// Limits of the values the board can apply, and of the waits and counts a run takes.
inline constexpr double V_MIN = -10.0;      // bias outputs, volts
inline constexpr double V_MAX = 10.0;
inline constexpr double IB_MIN = 0.0;       // base current output, microamperes
inline constexpr double IB_MAX = 200.0;
inline constexpr double DELAY_MIN = 0.0;    // delay before a sweep, seconds
inline constexpr double DELAY_MAX = 100.0;
inline constexpr double IV_MIN_STEP = 0.01; // smallest I-V step, volts
inline constexpr long long IV_MAX_SWEEPS = 10000;

// Refusal texts: "Value " + number text (or a count's digits) + " exceeds available
// range" from the range, step, delay and count checks; "Step direction does not match
// voltage range" from the direction checks; a text naming the refused text from the
// conversions.

// ---- one field

// A value field: one decimal number (white space around it, one optional sign, digits
// with at most one point, no exponent), rounded to config::ROUNDNUM places. Unicode
// decimal digits and white space count as their ASCII forms, as the field's validator
// lets them through. A number too large for a double reads as +-inf, which every
// later check refuses with the range message.
double read_value(const QString& text);
// The same grammar without the rounding (items of a custom list).
double read_unrounded(const QString& text);

// A count field: one whole decimal number (white space around it, one optional sign,
// digits). `value` is set only when it fits a long long; `digits` is its plain decimal
// form ("-" in front when negative, no leading zeros) for messages either way.
struct Count {
    bool fits = false;
    long long value = 0;
    std::string digits;
    bool negative() const { return !digits.empty() && digits[0] == '-'; }
};
Count read_count(const QString& text);

// ---- checks (each throws ValueError)

// lo <= v <= hi; a NaN or infinity fails.
void check_range(double v, double lo = V_MIN, double hi = V_MAX);
// step <= |stop - start| (the signed step; a non-finite step fails).
void check_step(double start, double stop, double step);
// The I-V form: IV_MIN_STEP <= step <= |stop - start|.
void check_iv_step(double start, double stop, double step);
// DELAY_MIN <= delay <= DELAY_MAX.
void check_delay(double delay);

// ---- lists

// Direction check, then start, start + step, ... (each sum rounded to ROUNDNUM places)
// while not past stop. Empty when start equals stop. Refuses with the direction message when the
// step's sign does not lead from start to stop (a zero step included).
QVector<double> linear_list(double start, double stop, double step);
// The list followed by its reverse: [a, b, c] -> [a, b, c, c, b, a].
QVector<double> double_sweep(const QVector<double>& list);
// 0 up to the positive limit `stop`, down to the negative limit `start`, back to 0, by
// `step` (> 0). Refuses with the direction message when stop < 0, else when start > 0.
QVector<double> cycle_sweep(double start, double stop, double step);
// Items split at every ","; all converted (unrounded) before any is range-checked in
// list order against [lo, hi]. Never empty.
QVector<double> custom_list(const QString& text, double lo = V_MIN, double hi = V_MAX);

// ---- whole tabs

// The texts of one parameter box in row order and whether its toggle buttons 1 and 2
// are on (button 1: "Double sweep" or "Custom steps"; button 2: the I-V "Cycle sweep").
struct BoxTexts {
    QStringList rows;
    bool toggle1 = false;
    bool toggle2 = false;
};

// I-V, box "Drain bias setup": rows start, stop, step, number of sweeps, delay.
// Reading order: conversions of delay, start, stop, step, count; range of start, of
// stop; I-V step check; count <= IV_MAX_SWEEPS; delay; cycle sweep (toggle 2) or linear
// list; double sweep (toggle 1); last, a negative count is refused (no table can hold
// a negative number of rows).
struct IVParams {
    QVector<double> vds_list;
    double wait_time = 0.0;
    int repeat_num = 0;
    long long tot_num_measure_points = 0;  // vds_list.size() * repeat_num
};
IVParams read_iv_params(const BoxTexts& drain);

// A two-axis run. The lists keep the names the threads take (vds_list, vgs_list)
// whatever the axis holds: in the collector tab vgs_list holds base currents in uA.
struct TwoAxisParams {
    QVector<double> vds_list;
    QVector<double> vgs_list;
    double wait_time = 0.0;
    long long tot_num_measure_points = 0;  // vds_list.size() * vgs_list.size()
};

// FET output: swept drain box (rows start, stop, step, delay; toggle 1 double sweep),
// then stepped gate box (rows start or custom list, stop, step; toggle 1 custom).
TwoAxisParams read_output_params(const BoxTexts& drain, const BoxTexts& gate);
// FET transfer: the same with the axes exchanged: the gate box is swept (into
// vgs_list) and read first, the drain box stepped (into vds_list).
TwoAxisParams read_transfer_params(const BoxTexts& gate, const BoxTexts& drain);
// BJT collector: swept collector box as the output tab's drain box; stepped base
// current box (uA) as its gate box with the range IB_MIN..IB_MAX.
TwoAxisParams read_collector_params(const BoxTexts& collector, const BoxTexts& base);

}  // namespace sweep_params
