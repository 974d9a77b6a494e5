// Quoted text of string values in assertion messages.
#include <quorl_test/detail/value_text.hpp>

#include <cstdio>

namespace quorl_test::detail {

std::string quoted_text(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '\0':
        quoted.append("\\0");
        break;
      case '\t':
        quoted.append("\\t");
        break;
      case '\n':
        quoted.append("\\n");
        break;
      case '\r':
        quoted.append("\\r");
        break;
      case '\\':
        quoted.append("\\\\");
        break;
      case '"':
        quoted.append("\\\"");
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(byte));
          quoted.append(escape);
        } else {
          quoted.push_back(c);  // printable ASCII, or a byte of a multi-byte character
        }
      }
    }
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace quorl_test::detail
