// Lengths of time in the harness's settings (--time-limit, QUORL_TEST_TIME_LIMIT): a
// positive decimal number of seconds, read exactly to the nanosecond, and the clean form
// in which messages show it again.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quorl_test::detail {

enum class SecondsError { empty, not_a_number, too_precise, too_large, zero };

// The largest length accepted, in whole seconds (about 31 years).
inline constexpr long long max_seconds = 1'000'000'000;

// Digits with at most one '.' among them ("30", "0.25", ".5", "2."): no sign, exponent,
// spaces or other decoration; at most nine digits after the point; above zero and at most
// max_seconds.
[[nodiscard]] std::expected<std::chrono::nanoseconds, SecondsError> parse_seconds(
    std::string_view text) noexcept;

// Why a length was refused, as a phrase for messages ("more than nine digits after the point").
[[nodiscard]] std::string_view seconds_error_reason(SecondsError error) noexcept;

// The length as the shortest decimal number of seconds: "30", "0.25", "1.5". It parses
// back into the same length.
[[nodiscard]] std::string seconds_text(std::chrono::nanoseconds length);

}  // namespace quorl_test::detail
