// Quoted text of string values in assertion messages.
#include <quorl_test/detail/value_text.hpp>

#include "common/quoted_text.hpp"

namespace quorl_test::detail {

std::string quoted_text(std::string_view text) {
  std::string quoted;
  // Byte-wise for ASCII; the bytes of other characters, well-formed or not, stay as they are.
  quorl::text::append_quoted(quoted, text, [](char32_t) { return false; }, quorl::text::IllFormed::copy);
  return quoted;
}

}  // namespace quorl_test::detail
