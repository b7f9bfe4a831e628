#include "modules/sweep_params.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "board/config.h"
#include "text/text.h"

namespace sweep_params {

namespace {

const char DIRECTION_MESSAGE[] = "Step direction does not match voltage range";

[[noreturn]] void refuse_range(double v) {
    throw ValueError("Value " + text::number_text(v) + " exceeds available range");
}

[[noreturn]] void refuse_range(const std::string& digits) {
    throw ValueError("Value " + digits + " exceeds available range");
}

[[noreturn]] void refuse_direction() { throw ValueError(DIRECTION_MESSAGE); }

double round_value(double v) { return text::round_places(v, config::ROUNDNUM); }

// The field's text in ASCII: Unicode white space becomes " " and Unicode decimal digits
// their ASCII digit (the validator lets both through); any other non-ASCII character
// becomes a byte no grammar accepts.
std::string ascii_form(const QString& s) {
    std::string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (const QChar c : s) {
        if (c.isSpace()) {
            out += ' ';
        } else if (c.isDigit()) {
            out += static_cast<char>('0' + c.digitValue());
        } else if (c.unicode() < 0x80) {
            out += static_cast<char>(c.unicode());
        } else {
            out += '\x7f';
        }
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [ws] [sign] body [ws]: the body with white space and sign removed, or nullopt when
// the text has no such shape.
std::optional<std::string> signed_body(const std::string& s, bool& negative) {
    std::size_t first = 0, last = s.size();
    while (first < last && s[first] == ' ') ++first;
    while (last > first && s[last - 1] == ' ') --last;
    negative = false;
    if (first < last && (s[first] == '+' || s[first] == '-')) negative = s[first++] == '-';
    if (first == last) return std::nullopt;
    return s.substr(first, last - first);
}

// Digits with at most one point and at least one digit.
bool is_decimal(const std::string& body) {
    int digits = 0, points = 0;
    for (char c : body) {
        if (is_digit(c)) {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    return digits > 0 && points <= 1;
}

std::optional<double> parse_decimal(const QString& text) {
    const std::string ascii = ascii_form(text);
    bool negative = false;
    const auto body = signed_body(ascii, negative);
    if (!body || !is_decimal(*body)) return std::nullopt;
    // The grammar is checked; the conversion itself is the shared locale-free one.
    return text::parse_double(ascii);
}

std::string quoted(const QString& s) { return "\"" + s.toStdString() + "\""; }

const QString& row(const BoxTexts& box, int index) {
    if (index < 0 || index >= box.rows.size())
        throw std::out_of_range("parameter box has no row " + std::to_string(index));
    return box.rows.at(index);
}

// Row count of a run from two non-negative sizes, refused rather than overflowed.
long long checked_product(long long a, long long b) {
    if (b != 0 && a > std::numeric_limits<long long>::max() / b)
        refuse_range(static_cast<double>(a) * static_cast<double>(b));
    return a * b;
}

// The swept axis of the two-axis tabs: rows start, stop, step, then the delay at
// `delay_row`; toggle 1 is the double sweep.
QVector<double> read_swept_axis(const BoxTexts& box, int delay_row, double& wait_time) {
    wait_time = read_value(row(box, delay_row));
    const double start = read_value(row(box, 0));
    const double stop = read_value(row(box, 1));
    const double step = read_value(row(box, 2));
    check_range(start);
    check_range(stop);
    check_step(start, stop, step);
    check_delay(wait_time);
    QVector<double> list = linear_list(start, stop, step);
    if (box.toggle1) list = double_sweep(list);
    return list;
}

// The stepped axis: the custom list from row 0 when toggle 1 is on, else a linear list
// from rows start, stop, step within [lo, hi].
QVector<double> read_stepped_axis(const BoxTexts& box, double lo, double hi) {
    if (box.toggle1) return custom_list(row(box, 0), lo, hi);
    const double start = read_value(row(box, 0));
    const double stop = read_value(row(box, 1));
    const double step = read_value(row(box, 2));
    check_range(start, lo, hi);
    check_range(stop, lo, hi);
    check_step(start, stop, step);
    return linear_list(start, stop, step);
}

// Appends values from temp on while `more` holds, each next value the rounded sum
// temp + step; returns the first value not appended.
template <class More>
double run_leg(QVector<double>& list, double temp, double step, More more) {
    while (more(temp)) {
        list.append(temp);
        const double next = round_value(temp + step);
        // Checked values always move by at least one rounding unit; anything else
        // would never leave the loop.
        if (!(next != temp)) throw std::invalid_argument("bias list step makes no progress");
        temp = next;
    }
    return temp;
}

}  // namespace

double read_unrounded(const QString& text) {
    const auto v = parse_decimal(text);
    if (!v) throw ValueError(quoted(text) + " is not a number");
    return *v;
}

double read_value(const QString& text) { return round_value(read_unrounded(text)); }

Count read_count(const QString& text) {
    const std::string ascii = ascii_form(text);
    bool negative = false;
    const auto body = signed_body(ascii, negative);
    bool digits_only = body.has_value();
    if (body) {
        for (char c : *body) digits_only = digits_only && is_digit(c);
    }
    if (!digits_only) throw ValueError(quoted(text) + " is not a whole number");

    Count count;
    const std::size_t lead = body->find_first_not_of('0');
    const std::string magnitude = lead == std::string::npos ? "0" : body->substr(lead);
    count.digits = (negative && magnitude != "0" ? "-" : "") + magnitude;
    if (const auto v = text::parse_integer(count.digits)) {
        count.fits = true;
        count.value = *v;
    }
    return count;
}

void check_range(double v, double lo, double hi) {
    // Written so that a NaN fails too.
    if (!(v >= lo)) refuse_range(v);
    if (!(v <= hi)) refuse_range(v);
}

void check_step(double start, double stop, double step) {
    if (std::isinf(step) || !(step <= std::fabs(stop - start))) refuse_range(step);
}

void check_iv_step(double start, double stop, double step) {
    if (!(step >= IV_MIN_STEP)) refuse_range(step);
    check_step(start, stop, step);
}

void check_delay(double delay) {
    if (!(delay <= DELAY_MAX)) refuse_range(delay);
    if (!(delay >= DELAY_MIN)) refuse_range(delay);
}

QVector<double> linear_list(double start, double stop, double step) {
    QVector<double> list;
    if (start < stop) {
        if (!(step > 0)) refuse_direction();
        run_leg(list, start, step, [stop](double t) { return t <= stop; });
    } else if (start > stop) {
        if (!(step < 0)) refuse_direction();
        run_leg(list, start, step, [stop](double t) { return t >= stop; });
    }
    return list;
}

QVector<double> double_sweep(const QVector<double>& list) {
    QVector<double> out;
    out.reserve(list.size() * 2);
    out += list;
    for (auto it = list.crbegin(); it != list.crend(); ++it) out.append(*it);
    return out;
}

QVector<double> cycle_sweep(double start, double stop, double step) {
    if (stop < 0) refuse_direction();
    if (start > 0) refuse_direction();
    if (!(step > 0) || std::isinf(step)) throw std::invalid_argument("cycle sweep needs a positive step");
    QVector<double> list;
    double temp = run_leg(list, 0.0, step, [stop](double t) { return t <= stop; });
    temp = round_value(temp - step);
    temp = run_leg(list, temp, -step, [start](double t) { return t >= start; });
    temp = round_value(temp + step);
    run_leg(list, temp, step, [](double t) { return t <= 0.0; });
    return list;
}

QVector<double> custom_list(const QString& text, double lo, double hi) {
    const QStringList items = text.split(QLatin1Char(','));
    QVector<double> list;
    list.reserve(items.size());
    for (const QString& item : items) {
        const auto v = parse_decimal(item);
        if (!v)
            throw ValueError(quoted(item.trimmed()) + " in the list " + quoted(text) + " is not a number");
        list.append(*v);
    }
    for (double v : list) check_range(v, lo, hi);
    return list;
}

IVParams read_iv_params(const BoxTexts& drain) {
    IVParams p;
    p.wait_time = read_value(row(drain, 4));
    const double start = read_value(row(drain, 0));
    const double stop = read_value(row(drain, 1));
    const double step = read_value(row(drain, 2));
    const Count count = read_count(row(drain, 3));

    check_range(start);
    check_range(stop);
    check_iv_step(start, stop, step);
    if (!count.negative() && (!count.fits || count.value > IV_MAX_SWEEPS)) refuse_range(count.digits);
    check_delay(p.wait_time);

    p.vds_list = drain.toggle2 ? cycle_sweep(start, stop, step) : linear_list(start, stop, step);
    if (drain.toggle1) p.vds_list = double_sweep(p.vds_list);

    // Passed every check, but the result table cannot have a negative number of rows.
    if (count.negative()) refuse_range(count.digits);
    p.repeat_num = static_cast<int>(count.value);
    p.tot_num_measure_points = checked_product(p.vds_list.size(), p.repeat_num);
    return p;
}

TwoAxisParams read_output_params(const BoxTexts& drain, const BoxTexts& gate) {
    TwoAxisParams p;
    p.vds_list = read_swept_axis(drain, 3, p.wait_time);
    p.vgs_list = read_stepped_axis(gate, V_MIN, V_MAX);
    p.tot_num_measure_points = checked_product(p.vds_list.size(), p.vgs_list.size());
    return p;
}

TwoAxisParams read_transfer_params(const BoxTexts& gate, const BoxTexts& drain) {
    TwoAxisParams p;
    p.vgs_list = read_swept_axis(gate, 3, p.wait_time);
    p.vds_list = read_stepped_axis(drain, V_MIN, V_MAX);
    p.tot_num_measure_points = checked_product(p.vds_list.size(), p.vgs_list.size());
    return p;
}

TwoAxisParams read_collector_params(const BoxTexts& collector, const BoxTexts& base) {
    TwoAxisParams p;
    p.vds_list = read_swept_axis(collector, 3, p.wait_time);
    p.vgs_list = read_stepped_axis(base, IB_MIN, IB_MAX);
    p.tot_num_measure_points = checked_product(p.vds_list.size(), p.vgs_list.size());
    return p;
}

}  // namespace sweep_params
