// Whole numbers of the harness's settings.
#include "quorl_test/cli/number.hpp"

#include <charconv>

namespace quorl_test::detail {
namespace {

// One template parses strictly for both integer types, and the named functions fix the type or add
// a rule on top. Errors travel as an enum, so callers can put the phrase from number_error_reason
// into messages about their own option or setting.
template <class Unsigned>
std::expected<Unsigned, NumberError> parse_digits(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(NumberError::empty);
  // from_chars would stop at the first byte that is not a digit: every byte must be one.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(NumberError::not_a_number);
  }
  Unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text is known to be all digits here, so 18446744073709551616 in 64 bits is reported as too
  // large and not as malformed.
  if (error == std::errc::result_out_of_range) return std::unexpected(NumberError::too_large);
  if (error != std::errc() || end != text.data() + text.size())
    return std::unexpected(NumberError::not_a_number);
  return value;
}

}  // namespace

std::expected<std::size_t, NumberError> parse_whole_number(std::string_view text) noexcept {
  return parse_digits<std::size_t>(text);
}

std::expected<std::uint64_t, NumberError> parse_whole_number_64(std::string_view text) noexcept {
  return parse_digits<std::uint64_t>(text);
}

std::expected<std::size_t, NumberError> parse_count(std::string_view text) noexcept {
  const auto value = parse_whole_number(text);
  // The value is tested, not the text, so "000" is refused too. Parse errors pass through
  // unchanged.
  if (value && *value == 0) return std::unexpected(NumberError::zero);
  return value;
}

std::string_view number_error_reason(NumberError error) noexcept {
  switch (error) {
    case NumberError::empty:
      return "the value is empty";
    case NumberError::not_a_number:
      return "not a whole decimal number";
    case NumberError::too_large:
      return "the number is too large";
    case NumberError::zero:
      // Leaving the switch here gives the function a return after it for control paths no case
      // covers.
      break;
  }
  return "the number is zero";
}

}  // namespace quorl_test::detail
