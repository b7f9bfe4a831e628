#pragma once
// A seconds value with no decimals, rounded to the nearest whole number as printf "%.0f"
// would round it, without the C library's locale.

#include <charconv>
#include <string>

namespace board {

inline std::string fixed0(double v) {
    char buf[400];  // enough for the largest double written out in full
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
}

}  // namespace board
