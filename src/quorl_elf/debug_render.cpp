// The debug rendering of ElfError: kind name, then the payload's debug form in parentheses,
// in a plain or a multi-line layout. Message texts appear in quoted form.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include <quorl_elf/error.hpp>

#include "common/number_text.hpp"
#include "common/utf8.hpp"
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

// Collects the rendering in a small buffer and hands it to the sink in large pieces; the
// first failure of the sink ends the rendering (later appends do nothing).
class Writer {
 public:
  explicit Writer(std::ostream& sink) : sink_(sink), ok_(static_cast<bool>(sink)) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void append(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
      flush();
      if (text.size() > sizeof buffer_) {
        write_through(text);
        return;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }

  void flush() {
    write_through(std::string_view(buffer_, used_));
    used_ = 0;
  }

 private:
  void write_through(std::string_view text) {
    if (ok_ && !text.empty()) {
      sink_.write(text.data(), static_cast<std::streamsize>(text.size()));
      ok_ = static_cast<bool>(sink_);
    }
  }

  std::ostream& sink_;
  bool ok_;
  std::size_t used_ = 0;
  char buffer_[256];
};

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

void write_quoted_to(Writer& out, std::string_view text) {
  out.append("\"");
  // Runs of characters written as themselves go out in one piece.
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {  // plain ASCII
      ++pos;
      continue;
    }
    const auto decoded = quorl::utf8::decode_front(text.substr(pos));
    const char32_t c = decoded.code_point;
    const std::string_view escape = decoded.valid ? simple_escape(c) : std::string_view{};
    const bool hex = decoded.valid && escape.empty() && needs_hex_escape(c);
    if (decoded.valid && escape.empty() && !hex) {
      pos += decoded.length;
      continue;
    }
    out.append(text.substr(run_start, pos - run_start));
    if (!decoded.valid) {
      out.append(quorl::utf8::replacement_bytes);
    } else if (!escape.empty()) {
      out.append(escape);
    } else {
      out.append("\\u{");
      quorl::text::append_number(out, static_cast<std::uint32_t>(c), 16);
      out.append("}");
    }
    pos += decoded.length;
    run_start = pos;
  }
  out.append(text.substr(run_start));
  out.append("\"");
}

void write_payload(Writer& out, const ElfError& error) {
  switch (error.kind()) {
    case ErrorKind::Io: {
      const std::error_code code = error.io_code();
      out.append("Error(value: ");
      quorl::text::append_number(out, code.value());
      out.append(", category: ");
      write_quoted_to(out, code.category().name());
      out.append(", message: ");
      write_quoted_to(out, code.message());
      out.append(")");
      return;
    }
    case ErrorKind::Object:
      out.append("Error(");
      write_quoted_to(out, error.message());
      out.append(")");
      return;
    case ErrorKind::Json:
      out.append("Error(");
      write_quoted_to(out, error.message());
      out.append(", line: ");
      quorl::text::append_number(out, error.json_line());
      out.append(", column: ");
      quorl::text::append_number(out, error.json_column());
      out.append(")");
      return;
    case ErrorKind::Tool:
    case ErrorKind::Link:
      break;
  }
  write_quoted_to(out, error.message());
}

}  // namespace

void write_quoted(std::ostream& sink, std::string_view text) {
  Writer out(sink);
  write_quoted_to(out, text);
}

void write_debug(std::ostream& sink, const ElfError& error, DebugLayout layout) {
  Writer out(sink);
  out.append(kind_name(error.kind()));
  out.append("(");
  if (layout == DebugLayout::multi_line) {
    // Every payload form is a single line (texts are quoted), so one indent suffices.
    out.append("\n    ");
    write_payload(out, error);
    out.append(",\n");
  } else {
    write_payload(out, error);
  }
  out.append(")");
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
