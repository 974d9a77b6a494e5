// Fuzzes the debug rendering with arbitrary bytes as a Tool message: it never crashes, its
// output is valid UTF-8, and for valid UTF-8 input unescaping the quoted form gives the
// input back.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <quorl_elf/error.hpp>

#include "common/utf8.hpp"

namespace {

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = quorl::utf8::decode_front(text);
    if (!decoded.valid) return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}

// Each branch puts the high bits in the lead byte and six bits in each continuation byte: 0xE9
// becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text inside a quoted form, or nullopt when the form is malformed.
std::optional<std::string> unquote(std::string_view quoted) {
  // The size test rejects a lone quote, which would pass as both front and back and make size() -
  // 2 wrap.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '"') return std::nullopt;  // an unescaped quote inside
    if (quoted[i] != '\\') {
      out += quoted[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the text has none and is
    // malformed.
    if (++i == quoted.size()) return std::nullopt;
    switch (quoted[i]) {
      case '0':
        out += '\0';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'u': {
        const std::size_t close = quoted.find('}', i);
        // With the brace right after the 'u', close is at least i + 2, so the digit count below
        // cannot wrap.
        if (i + 1 >= quoted.size() || quoted[i + 1] != '{' || close == std::string_view::npos)
          return std::nullopt;
        const std::string digits(quoted.substr(i + 2, close - i - 2));
        // Requiring one to six lowercase hex digits also means std::stoul can neither throw nor
        // stop early.
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
          return std::nullopt;
        }
        append_utf8(out, static_cast<char32_t>(std::stoul(digits, nullptr, 16)));
        // Leaves i on the closing brace, and the loop's increment moves past it.
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  const std::string rendered = quorl_elf::debug_string(quorl_elf::ElfError::tool(message));
  if (!valid_utf8(rendered)) std::abort();
  if (rendered.size() < 7 || rendered.rfind("Tool(", 0) != 0 || rendered.back() != ')') std::abort();
  // Drops the five characters of "Tool(" and the final parenthesis; the size test above guarantees
  // at least one character between them.
  const auto text = unquote(std::string_view(rendered).substr(5, rendered.size() - 6));
  if (!text) std::abort();
  // The quoted form must parse for every message, but the round trip is required only of valid
  // UTF-8.
  if (valid_utf8(message) && *text != message) std::abort();
  const std::string multi =
      quorl_elf::debug_string(quorl_elf::ElfError::tool(message), quorl_elf::DebugLayout::multi_line);
  // The multi-line layout must carry the same quoted text as the default one, indented four spaces
  // and followed by a comma.
  if (multi != "Tool(\n    " + rendered.substr(5, rendered.size() - 6) + ",\n)") std::abort();
  return 0;
}
