// The one parser of whole numbers in the harness's settings: worker counts from the
// command line and the environment, the sharding settings and the shuffle seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace quorl_test::detail {

enum class NumberError { empty, not_a_number, too_large, zero };

// A whole decimal number without sign, spaces or other decoration; leading zeros are
// allowed. `zero` is never the error here.
[[nodiscard]] std::expected<std::size_t, NumberError> parse_whole_number(std::string_view text) noexcept;

// The same for a number that may take the whole range of 64 bits (a shuffle seed).
[[nodiscard]] std::expected<std::uint64_t, NumberError> parse_whole_number_64(std::string_view text) noexcept;

// A count: a whole number above 0.
[[nodiscard]] std::expected<std::size_t, NumberError> parse_count(std::string_view text) noexcept;

// Why a number was refused, as a phrase for messages ("the number is zero").
[[nodiscard]] std::string_view number_error_reason(NumberError error) noexcept;

}  // namespace quorl_test::detail
