// Integers as text, for the error messages and the \u{h} escapes of the quoted form: the
// digits go through a buffer on the stack straight to the output, without allocating.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quorl::text {

// Appends the digits of `value` in `base` (2 to 36, lower-case letters; a leading '-' when
// negative) to `out`, anything with append(std::string_view): a std::string or a writer.
template <class Out, std::integral Integer>
void append_number(Out& out, Integer value, int base = 10) {
  char digits[std::numeric_limits<std::uint64_t>::digits + 1];  // base 2, and a sign
  const char* const end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace quorl::text
