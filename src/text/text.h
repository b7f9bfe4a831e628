#pragma once
// Exact, locale-free number formatting and parsing built on std::to_chars /
// std::from_chars. Never use printf/strtod or QString::asprintf for these.

#include <optional>
#include <string>

namespace text {

// "%.6E": upper-case E, at least two exponent digits; "NAN", "INF", "-INF"; "-0.000000E+00".
std::string csv_value(double v);
// Appends csv_value(v) to out without a temporary (hot path of the CSV writer).
void append_csv_value(std::string& out, double v);
// "%.2f" and "%.2e" as C printf would print them (live values).
std::string fixed2(double v);
std::string sci2(double v);
// Rounds to `places` decimals from the double's exact value (to_chars fixed, parse back).
double round_places(double v, int places);
inline double round4(double v) { return round_places(v, 4); }
// The shortest text that reads back as the same double, as used inside messages.
std::string number_text(double v);
// Locale-free parse of a whole text as a double; nullopt when it is not a number.
// White space around the number is ignored; one optional sign; decimal digits with an
// optional point and exponent, or inf/infinity/nan. A value beyond the double range
// reads as +-inf, one too small for it as +-0 (as the usual float conversion does).
std::optional<double> parse_double(const std::string& s);
// Whole decimal number: white space around it, one optional sign, digits only.
// nullopt when it is not one or does not fit a long long.
std::optional<long long> parse_integer(const std::string& s);
// Plain decimal digits, "-" in front when negative (counts inside messages).
std::string integer_text(long long v);

}  // namespace text
