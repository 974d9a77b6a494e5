// A duration as a decimal number of seconds for the machine-readable reports. Written
// with integer arithmetic, so the text never depends on the C locale's decimal point.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorl_test::detail {

// "S.ffffff": whole seconds and exactly `decimals` decimals (1 to 9; six by default, which
// is microseconds), rounded down.
[[nodiscard]] inline std::string decimal_seconds(std::chrono::nanoseconds duration, int decimals = 6) {
  std::uint64_t unit = 1;  // nanoseconds per last decimal
  for (int i = decimals; i < 9; ++i) unit *= 10;
  const std::uint64_t per_second = 1'000'000'000 / unit;
  const auto nanos = duration.count();
  const std::uint64_t total = nanos > 0 ? static_cast<std::uint64_t>(nanos) / unit : 0;
  std::string fraction = std::to_string(total % per_second);
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return std::to_string(total / per_second) + "." + fraction;
}

}  // namespace quorl_test::detail
