// The example's code under test: temperatures in tenths of a degree, and their text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace temperature {

// Tenths of a degree Celsius to tenths of a degree Fahrenheit, rounded to nearest.
long celsius_to_fahrenheit(long tenths);

// "21.5C" or "-3C" to tenths of a degree Celsius; nothing for anything else.
std::optional<long> parse(std::string_view text);

// 215 to "21.5C".
std::string format(long tenths);

}  // namespace temperature
