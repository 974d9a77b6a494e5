// The example's code under test.
#include "temperature.hpp"

#include <cstdlib>

namespace temperature {
namespace {

long power_of_ten(std::size_t exponent) {
  long value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

}  // namespace

long celsius_to_fahrenheit(long tenths) {
  // Division truncates toward zero, so moving the product 2 away from zero first makes dividing by
  // 5 round to nearest, on either side of zero. An input of 1 gives 9, then 11 / 5 = 2 and 322; -1
  // gives -11 / 5 = -2 and 318.
  const long scaled = tenths * 9;
  return (scaled >= 0 ? scaled + 2 : scaled - 2) / 5 + 320;
}

std::optional<long> parse(std::string_view text) {
  if (!text.ends_with('C')) return std::nullopt;
  text.remove_suffix(1);
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view tenth = point == std::string_view::npos ? "0" : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(whole) || !digits(tenth) || tenth.size() != 1 || whole.size() > 9) return std::nullopt;
  long value = tenth[0] - '0';
  // Digits are added from the right, starting at the tens because value already holds the tenth:
  // "21.5" goes 5, 15, 215.
  for (std::size_t i = 0; i < whole.size(); ++i)
    value += (whole[whole.size() - 1 - i] - '0') * power_of_ten(i + 1);
  return negative ? -value : value;
}

std::string format(long tenths) {
  const long magnitude = std::labs(tenths);
  // The sign comes from the input because the whole part can lose it: -5 / 10 is 0, yet the result
  // must be "-0.5C".
  std::string text = tenths < 0 ? "-" : "";
  text += std::to_string(magnitude / 10);
  if (magnitude % 10 != 0) text += "." + std::to_string(magnitude % 10);
  return text + "C";
}

}  // namespace temperature
