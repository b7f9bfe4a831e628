#include "text/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace text {

namespace {

// Non-finite values in the upper-case form of the data files; NaN never carries a sign.
const char* nonfinite_upper(double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// printf prints a NaN with its sign bit as "-nan"; keep that so live texts match it.
std::string nonfinite_lower(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    return v < 0 ? "-inf" : "inf";
}

std::string fixed_or_sci(double v, std::chars_format format, int precision) {
    if (!std::isfinite(v)) return nonfinite_lower(v);
    // Fixed notation of the largest double needs 309 integer digits.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, format, precision);
    return std::string(buf, res.ptr);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal text that from_chars found out of range lies above the largest
// double (true) or below the smallest (false): the magnitude of the leading digit
// decides, since every value at or above 1 that is out of range overflows.
bool overflows(const char* first, const char* last) {
    const char* p = first;
    long long lead = 0;  // decimal exponent of the first non-zero digit
    bool found = false;
    long long int_digits = 0;
    for (; p != last && is_digit(*p); ++p) {
        if (!found && *p != '0') found = true;
        if (found) ++int_digits;
    }
    if (found) {
        lead = int_digits - 1;
    } else if (p != last && *p == '.') {
        long long zeros = 0;
        for (++p; p != last && is_digit(*p); ++p) {
            if (*p != '0') { found = true; break; }
            ++zeros;
        }
        lead = -(zeros + 1);
    }
    while (p != last && (is_digit(*p) || *p == '.')) ++p;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg = false;
        if (p != last && (*p == '+' || *p == '-')) neg = (*p++ == '-');
        long long e = 0;
        for (; p != last && is_digit(*p); ++p) {
            if (e < 100000000) e = e * 10 + (*p - '0');
        }
        lead += neg ? -e : e;
    }
    return lead >= 0;
}

}  // namespace

void append_csv_value(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += nonfinite_upper(v);
        return;
    }
    // "-d.dddddde+ddd" is at most 14 characters.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    // The exponent marker sits right after the six decimals.
    buf[std::signbit(v) ? 9 : 8] = 'E';
    out.append(buf, res.ptr);
}

std::string csv_value(double v) {
    std::string s;
    append_csv_value(s, v);
    return s;
}

std::string fixed2(double v) { return fixed_or_sci(v, std::chars_format::fixed, 2); }

std::string sci2(double v) { return fixed_or_sci(v, std::chars_format::scientific, 2); }

double round_places(double v, int places) {
    if (!std::isfinite(v)) return v;
    if (places < 0) places = 0;
    // Rounding happens once, from the exact binary value, in to_chars; the text
    // then reads back as the double nearest to the rounded decimal.
    std::string buf(330 + static_cast<std::size_t>(places), '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, places);
    double out = v;
    std::from_chars(buf.data(), res.ptr, out, std::chars_format::fixed);
    return out;
}

std::string number_text(double v) {
    if (!std::isfinite(v)) return nonfinite_lower(v);
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e±dd
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits += *p;
    }
    int exp10 = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);

    // Fixed notation for zero and 1e-4 <= |v| < 1e16, exponent form elsewhere.
    if (v == 0 || (exp10 >= -4 && exp10 < 16)) {
        const int point = exp10 + 1;  // digits before the decimal point
        const int n = static_cast<int>(digits.size());
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point), std::string::npos);
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int mag = std::abs(exp10);
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
}

std::optional<double> parse_double(const std::string& s) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    while (first != last && is_space(*first)) ++first;
    while (last != first && is_space(last[-1])) --last;
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) negative = (*first++ == '-');
    // One sign only: from_chars would take a second "-" itself.
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
    double value = 0;
    auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ptr != last) return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) {
        value = overflows(first, last) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<long long> parse_integer(const std::string& s) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    while (first != last && is_space(*first)) ++first;
    while (last != first && is_space(last[-1])) --last;
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) negative = (*first++ == '-');
    if (first == last || !is_digit(*first)) return std::nullopt;
    unsigned long long magnitude = 0;
    auto res = std::from_chars(first, last, magnitude);
    if (res.ptr != last || res.ec != std::errc()) return std::nullopt;
    const unsigned long long limit =
        static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + (negative ? 1u : 0u);
    if (magnitude > limit) return std::nullopt;
    if (negative) return magnitude == limit ? std::numeric_limits<long long>::min()
                                            : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

std::string integer_text(long long v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace text
