// XML text for the junit report: markup characters escaped, and every character that
// XML 1.0 does not allow in a document replaced by U+FFFD, so that any check name,
// message or captured output becomes well-formed character data; and the small writer
// that builds a document from tags, attributes and content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorl_test::detail {

enum class XmlPlace {
  content,    // between tags: line feeds and tabs stay as they are
  attribute,  // inside a quoted attribute value: line feeds and tabs become references,
              // since a parser would otherwise turn them into spaces
};

// Appends `text` escaped for `place`: & < > " ' as entity references, carriage returns
// as &#13; (a parser would drop or translate them), the controls XML 1.0 forbids (all
// below U+0020 except tab, line feed and carriage return), U+FFFE, U+FFFF and each
// maximal ill-formed UTF-8 subsequence as U+FFFD.
void append_xml_text(std::string& out, std::string_view text, XmlPlace place);

// A document built front to back. Names and markup are the caller's literals, written as
// they are; attribute values and content are escaped.
class XmlWriter {
 public:
  // "<tag", to be followed by attributes and then markup that closes the start tag.
  XmlWriter& open(std::string_view tag);
  XmlWriter& attribute(std::string_view name, std::string_view value);
  XmlWriter& attribute(std::string_view name, std::size_t value);
  XmlWriter& content(std::string_view text);
  XmlWriter& markup(std::string_view literal);
  [[nodiscard]] std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace quorl_test::detail
