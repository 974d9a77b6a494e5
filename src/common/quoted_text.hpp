// The quoted form of a text, shared by the core (message texts in the debug rendering) and
// the harness (string values in assertion messages). Both escape ASCII alike; they differ
// in which other characters get the \u{h} form and in what an ill-formed UTF-8 sequence
// becomes, which each passes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/number_text.hpp"
#include "common/utf8.hpp"

namespace quorl::text {

// What becomes of an ill-formed UTF-8 sequence inside the quotes.
enum class IllFormed : std::uint8_t {
  copy,     // its bytes, as they are
  replace,  // one U+FFFD for each maximal ill-formed subsequence
};

// The two-character escape of an ASCII character, or an empty view when it has none.
[[nodiscard]] constexpr std::string_view simple_escape(unsigned char c) noexcept {
  switch (c) {
    case '\0':
      return "\\0";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    default:
      return {};
  }
}

// Appends `text` in double quotes to `out` (anything with append(std::string_view)):
// \0 \t \n \r \\ \" for those characters; \u{h} (lower-case hex, no leading zeros) for the
// other ASCII controls and DEL, and for each well-formed non-ASCII character `c` for which
// `needs_hex(c)` is true; ill-formed sequences as `ill_formed` says; every other character
// as it is. Runs of characters that stand as themselves are appended in one piece.
template <class Out, class NeedsHex>
void append_quoted(Out& out, std::string_view text, NeedsHex needs_hex, IllFormed ill_formed) {
  out.append(std::string_view("\""));
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {  // plain ASCII
      ++pos;
      continue;
    }
    std::size_t length = 1;
    char32_t code_point = byte;
    std::string_view replacement;  // written instead of the character, unless it is hex
    if (byte < 0x80) {
      replacement = simple_escape(byte);
    } else {
      const utf8::Decoded decoded = utf8::decode_front(text.substr(pos));
      length = decoded.length;
      if (decoded.valid ? !needs_hex(decoded.code_point) : ill_formed == IllFormed::copy) {
        pos += length;  // part of the run
        continue;
      }
      code_point = decoded.code_point;
      if (!decoded.valid) replacement = utf8::replacement_bytes;
    }
    out.append(text.substr(run_start, pos - run_start));
    if (replacement.empty()) {
      out.append(std::string_view("\\u{"));
      append_number(out, static_cast<std::uint32_t>(code_point), 16);
      out.append(std::string_view("}"));
    } else {
      out.append(replacement);
    }
    pos += length;
    run_start = pos;
  }
  out.append(text.substr(run_start));
  out.append(std::string_view("\""));
}

}  // namespace quorl::text
