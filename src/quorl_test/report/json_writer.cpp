// JSON string escaping and one-line objects.
#include "quorl_test/report/json_writer.hpp"

#include "common/utf8.hpp"
#include "quorl_test/report/decimal_seconds.hpp"

namespace quorl_test::detail {
namespace {

// The escape of an ASCII character that may not appear raw in a JSON string, or an empty
// view when it may.
std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace

// Consumes `text` from the front, so each pass must remove at least one byte for the loop to end.
void append_json_string(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    // Bytes from 0x80 up are not ASCII and go through the decoder; an ill-formed sequence is
    // skipped by its decoded length, with one replacement written for it.
    if (byte >= 0x80) {
      const auto decoded = quorl::utf8::decode_front(text);
      out.append(decoded.valid ? text.substr(0, decoded.length) : quorl::utf8::replacement_bytes);
      text.remove_prefix(decoded.length);
      continue;
    }
    if (const std::string_view escape = short_escape(text.front()); !escape.empty()) {
      out.append(escape);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    } else {
      out.push_back(text.front());
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

void JsonObject::start_field(std::string_view key) {
  // `text_` starts as "{", so a size of 1 means no field yet and no comma.
  if (text_.size() > 1) text_.push_back(',');
  text_.push_back('"');
  text_.append(key);
  text_.append("\":");
}

JsonObject& JsonObject::string_field(std::string_view key, std::string_view value) {
  start_field(key);
  append_json_string(text_, value);
  return *this;
}

JsonObject& JsonObject::number_field(std::string_view key, std::uint64_t value) {
  start_field(key);
  text_.append(std::to_string(value));
  return *this;
}

JsonObject& JsonObject::bool_field(std::string_view key, bool value) {
  start_field(key);
  text_.append(value ? "true" : "false");
  return *this;
}

JsonObject& JsonObject::seconds_field(std::string_view key, std::chrono::nanoseconds value) {
  start_field(key);
  // Appended without quotes, which makes it a JSON number.
  text_.append(decimal_seconds(value));
  return *this;
}

// The brace goes on a copy: `text_` stays open, so fields can still be added and line() called
// again.
std::string JsonObject::line() const { return text_ + "}\n"; }

}  // namespace quorl_test::detail
