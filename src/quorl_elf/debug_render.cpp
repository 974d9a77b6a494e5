// The debug rendering of ElfError: kind name, then the payload's debug form in parentheses,
// in a plain or a multi-line layout. Message texts appear in quoted form.
#include <charconv>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include <quorl_elf/error.hpp>

#include "common/utf8_decode.hpp"
#include "unicode_class.hpp"

namespace quorl_elf {
namespace {

std::string_view kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::Object:
      return "Object";
    case ErrorKind::Json:
      return "Json";
    case ErrorKind::Tool:
      return "Tool";
    case ErrorKind::Link:
      break;
  }
  return "Link";
}

// Writes text as long as the sink is healthy; the first failure ends the rendering.
bool put(std::ostream& sink, std::string_view text) {
  if (sink) sink.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(sink);
}

template <class Integer>
bool put_number(std::ostream& sink, Integer value, int base = 10) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  return put(sink, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The escape for one decoded character, or an empty view when it is written as itself.
std::string_view simple_escape(char32_t c) noexcept {
  switch (c) {
    case U'\0':
      return "\\0";
    case U'\t':
      return "\\t";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    case U'\\':
      return "\\\\";
    case U'"':
      return "\\\"";
    default:
      return {};
  }
}

bool needs_hex_escape(char32_t c) noexcept {
  if (c >= 0x20 && c < 0x7F) return false;  // printable ASCII, never Grapheme_Extend
  return detail::is_grapheme_extend(c) || !detail::is_printable(c);
}

constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

bool write_payload(std::ostream& sink, const ElfError& error) {
  switch (error.kind()) {
    case ErrorKind::Io: {
      const std::error_code code = error.io_code();
      if (!put(sink, "Error(value: ") || !put_number(sink, code.value()) || !put(sink, ", category: "))
        return false;
      write_quoted(sink, code.category().name());
      if (!put(sink, ", message: ")) return false;
      write_quoted(sink, code.message());
      return put(sink, ")");
    }
    case ErrorKind::Object:
      if (!put(sink, "Error(")) return false;
      write_quoted(sink, error.message());
      return put(sink, ")");
    case ErrorKind::Json:
      if (!put(sink, "Error(")) return false;
      write_quoted(sink, error.message());
      return put(sink, ", line: ") && put_number(sink, error.json_line()) && put(sink, ", column: ") &&
             put_number(sink, error.json_column()) && put(sink, ")");
    case ErrorKind::Tool:
    case ErrorKind::Link:
      break;
  }
  write_quoted(sink, error.message());
  return static_cast<bool>(sink);
}

}  // namespace

void write_quoted(std::ostream& sink, std::string_view text) {
  if (!put(sink, "\"")) return;
  // Runs of characters written as themselves go out in one piece.
  std::size_t run_start = 0;
  std::size_t pos = 0;
  const auto flush_run = [&] { return put(sink, text.substr(run_start, pos - run_start)); };
  while (pos < text.size()) {
    const auto decoded = quorl::utf8::decode_front(text.substr(pos));
    const char32_t c = decoded.code_point;
    const std::string_view escape = decoded.valid ? simple_escape(c) : std::string_view{};
    const bool hex = decoded.valid && escape.empty() && needs_hex_escape(c);
    if (decoded.valid && escape.empty() && !hex) {
      pos += decoded.length;
      continue;
    }
    if (!flush_run()) return;
    bool ok = true;
    if (!decoded.valid) {
      ok = put(sink, replacement_utf8);
    } else if (!escape.empty()) {
      ok = put(sink, escape);
    } else {
      ok = put(sink, "\\u{") && put_number(sink, static_cast<std::uint32_t>(c), 16) && put(sink, "}");
    }
    if (!ok) return;
    pos += decoded.length;
    run_start = pos;
  }
  if (flush_run()) put(sink, "\"");
}

void write_debug(std::ostream& sink, const ElfError& error, DebugLayout layout) {
  if (!put(sink, kind_name(error.kind())) || !put(sink, "(")) return;
  if (layout == DebugLayout::multi_line) {
    // Every payload form is a single line (texts are quoted), so one indent suffices.
    if (!put(sink, "\n    ") || !write_payload(sink, error) || !put(sink, ",\n")) return;
  } else if (!write_payload(sink, error)) {
    return;
  }
  put(sink, ")");
}

std::ostream& operator<<(std::ostream& sink, const ElfError& error) {
  write_debug(sink, error, DebugLayout::plain);
  return sink;
}

std::string debug_string(const ElfError& error, DebugLayout layout) {
  std::ostringstream text;
  write_debug(text, error, layout);
  return std::move(text).str();
}

}  // namespace quorl_elf
