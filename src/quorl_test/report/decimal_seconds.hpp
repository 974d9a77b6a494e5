// A duration as a decimal number of seconds for the machine-readable reports. Written
// with integer arithmetic, so the text never depends on the C locale's decimal point.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorl_test::detail {

// "S.ffffff": whole seconds and exactly six decimals (microseconds, rounded down).
[[nodiscard]] inline std::string decimal_seconds(std::chrono::nanoseconds duration) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  const std::uint64_t total = micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
  std::string fraction = std::to_string(total % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(total / 1'000'000) + "." + fraction;
}

}  // namespace quorl_test::detail
