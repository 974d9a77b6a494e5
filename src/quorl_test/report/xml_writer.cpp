// XML escaping and the replacement of characters that XML 1.0 forbids.
#include "quorl_test/report/xml_writer.hpp"

#include "common/utf8.hpp"

namespace quorl_test::detail {
namespace {

// The reference or replacement an ASCII character needs in `place`, or an empty view
// when it may stand as it is.
std::string_view ascii_escape(char c, XmlPlace place) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\r':
      return "&#13;";
    case '\n':
      return place == XmlPlace::attribute ? "&#10;" : "";
    case '\t':
      return place == XmlPlace::attribute ? "&#9;" : "";
    default:
      // The cast makes the comparison independent of whether char is signed. Tab, line feed and
      // carriage return have left the switch by now, and 0x7F is not below 0x20, so it stands as
      // it is.
      return static_cast<unsigned char>(c) < 0x20 ? quorl::utf8::replacement_bytes : "";
  }
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text, XmlPlace place) {
  while (!text.empty()) {
    // In UTF-8 a byte below 0x80 is a whole character, so it needs no decoding.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      const std::string_view escape = ascii_escape(text.front(), place);
      if (escape.empty()) {
        out.push_back(text.front());
      } else {
        out.append(escape);
      }
      text.remove_prefix(1);
      continue;
    }
    const auto decoded = quorl::utf8::decode_front(text);
    // Being well-formed is not enough: the bytes EF BF BF decode to U+FFFF, which is valid UTF-8
    // but still has to be replaced.
    const bool allowed = decoded.valid && decoded.code_point != 0xFFFE && decoded.code_point != 0xFFFF;
    out.append(allowed ? text.substr(0, decoded.length) : quorl::utf8::replacement_bytes);
    text.remove_prefix(decoded.length);
  }
}

XmlWriter& XmlWriter::open(std::string_view tag) {
  text_.push_back('<');
  text_.append(tag);
  return *this;
}

XmlWriter& XmlWriter::attribute(std::string_view name, std::string_view value) {
  text_.push_back(' ');
  text_.append(name);
  text_.append("=\"");
  // A double quote inside the value becomes a reference, so it cannot end the attribute before the
  // closing quote written below.
  append_xml_text(text_, value, XmlPlace::attribute);
  text_.push_back('"');
  return *this;
}

XmlWriter& XmlWriter::attribute(std::string_view name, std::size_t value) {
  // The temporary string lives until the call returns, and by then its digits have been copied
  // into text_.
  return attribute(name, std::to_string(value));
}

XmlWriter& XmlWriter::content(std::string_view text) {
  append_xml_text(text_, text, XmlPlace::content);
  return *this;
}

XmlWriter& XmlWriter::markup(std::string_view literal) {
  text_.append(literal);
  return *this;
}

}  // namespace quorl_test::detail
