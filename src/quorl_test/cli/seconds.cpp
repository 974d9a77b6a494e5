// Decimal numbers of seconds in the harness's settings.
#include "quorl_test/cli/seconds.hpp"

namespace quorl_test::detail {
namespace {

// Converts between decimal text and nanoseconds in integer arithmetic, so nothing is rounded.
// parse_seconds splits the text at the point, checks both parts and builds seconds and fraction
// separately before joining them; the first broken rule decides the error, which
// seconds_error_reason puts into words. seconds_text reverses the split by dividing the count.
constexpr long long nanoseconds_per_second = 1'000'000'000;
constexpr std::size_t max_decimals = 9;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::chrono::nanoseconds, SecondsError> parse_seconds(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(SecondsError::empty);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  // Without a point, point + 1 would wrap to 0 and take the whole text as the fraction too.
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::unexpected(SecondsError::not_a_number);
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      // A second point ends up in the fraction and fails here: "1.2.3" leaves "2.3".
      if (!is_digit(c)) return std::unexpected(SecondsError::not_a_number);
    }
  }
  if (fraction.size() > max_decimals) return std::unexpected(SecondsError::too_precise);
  long long seconds = 0;
  for (const char c : whole) {
    seconds = seconds * 10 + (c - '0');
    // Checking after each digit keeps the number from overflowing, however long the text is.
    if (seconds > max_seconds) return std::unexpected(SecondsError::too_large);
  }
  long long nanoseconds = 0;
  for (std::size_t i = 0; i < max_decimals; ++i) {
    // Missing decimals count as zeros, so "25" becomes 250000000.
    nanoseconds = nanoseconds * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  if (seconds == max_seconds && nanoseconds > 0) return std::unexpected(SecondsError::too_large);
  if (seconds == 0 && nanoseconds == 0) return std::unexpected(SecondsError::zero);
  // At most 10^18, which fits in 64 bits.
  return std::chrono::nanoseconds(seconds * nanoseconds_per_second + nanoseconds);
}

std::string_view seconds_error_reason(SecondsError error) noexcept {
  switch (error) {
    case SecondsError::empty:
      return "the value is empty";
    case SecondsError::not_a_number:
      return "not a decimal number";
    case SecondsError::too_precise:
      return "more than nine digits after the point";
    case SecondsError::too_large:
      return "more than 1000000000 seconds";
    case SecondsError::zero:
      break;
  }
  return "the number is zero";
}

std::string seconds_text(std::chrono::nanoseconds length) {
  const long long count = length.count();
  std::string text = std::to_string(count / nanoseconds_per_second);
  const long long fraction = count % nanoseconds_per_second;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  // Restores leading zeros: 50000000 becomes "050000000", then "05" once trimmed.
  digits.insert(0, max_decimals - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  text.push_back('.');
  text.append(digits);
  return text;
}

}  // namespace quorl_test::detail
