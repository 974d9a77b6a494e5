// Lossy UTF-8: captured output is shown as text, with every ill-formed byte sequence
// replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quorl_test::detail {

// `bytes` with each maximal ill-formed subsequence replaced by one U+FFFD (the
// "maximal subpart" practice of the Unicode standard); valid input comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace quorl_test::detail
