// The out-of-line text forms of values in assertion messages: quoted strings, numbers,
// characters, floating point in its shortest exact form, pointers, and the string stream
// behind operator<<.
#include <quorl_test/detail/value_text.hpp>

#include <charconv>
#include <cstdint>
#include <sstream>
#include <system_error>

#include "common/number_text.hpp"
#include "common/quoted_text.hpp"

namespace quorl_test::detail {
namespace {

template <class F>
std::string shortest_text(F value) {
  // Large enough for the longest shortest form of a long double (about 30 characters).
  char digits[64];
  const std::to_chars_result done = std::to_chars(digits, digits + sizeof digits, value);
  if (done.ec != std::errc{}) return "<unprintable floating-point value>";
  return std::string(digits, done.ptr);
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string quoted;
  // Byte-wise for ASCII; the bytes of other characters, well-formed or not, stay as they are.
  quorl::text::append_quoted(quoted, text, [](char32_t) { return false; }, quorl::text::IllFormed::copy);
  return quoted;
}

std::string signed_text(long long value) {
  std::string text;
  quorl::text::append_number(text, value);
  return text;
}

std::string unsigned_text(unsigned long long value) {
  std::string text;
  quorl::text::append_number(text, value);
  return text;
}

std::string character_text(char32_t code, bool narrow) {
  std::string text = "'";
  const bool scalar = code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF);
  if (code == '\'') {
    text.append("\\'");
  } else if (code == '"') {
    text.push_back('"');
  } else if (code < 0x80 && !quorl::text::simple_escape(static_cast<unsigned char>(code)).empty()) {
    text.append(quorl::text::simple_escape(static_cast<unsigned char>(code)));
  } else if (code >= 0x20 && code < 0x7F) {
    text.push_back(static_cast<char>(code));
  } else if (narrow && code >= 0x80) {  // a byte of a multi-byte sequence: it means nothing alone
    text.append("\\x");
    quorl::text::append_number(text, static_cast<std::uint32_t>(code), 16);
  } else if (code >= 0x80 && scalar) {
    append_utf8(text, code);
  } else {  // the other controls, DEL, surrogates and numbers beyond Unicode
    text.append("\\u{");
    quorl::text::append_number(text, static_cast<std::uint32_t>(code), 16);
    text.push_back('}');
  }
  text.push_back('\'');
  return text;
}

std::string floating_text(float value) { return shortest_text(value); }
std::string floating_text(double value) { return shortest_text(value); }
std::string floating_text(long double value) { return shortest_text(value); }

std::string pointer_text(const void* address) {
  if (address == nullptr) return "nullptr";
  std::string text = "0x";
  quorl::text::append_number(text, reinterpret_cast<std::uintptr_t>(address), 16);
  return text;
}

struct TextStream::Impl {
  std::ostringstream stream;
};

TextStream::TextStream() : impl_(std::make_unique<Impl>()) {}
TextStream::~TextStream() = default;
std::ostream& TextStream::stream() noexcept { return impl_->stream; }
std::string TextStream::take() { return std::move(impl_->stream).str(); }

}  // namespace quorl_test::detail
