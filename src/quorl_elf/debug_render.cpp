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
#include "common/quoted_text.hpp"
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

// The quoted form of a message text: \u{h} for non-printable and Grapheme_Extend
// characters, U+FFFD for each maximal ill-formed UTF-8 subsequence.
void write_quoted_to(Writer& out, std::string_view text) {
  const auto needs_hex = [](char32_t c) { return detail::is_grapheme_extend(c) || !detail::is_printable(c); };
  quorl::text::append_quoted(out, text, needs_hex, quorl::text::IllFormed::replace);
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
