// XML escaping for the junit report: markup, whitespace in attributes and the characters
// XML 1.0 forbids.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "quorl_test/report/xml_writer.hpp"

namespace quorl_test::detail {
namespace {

// U+FFFD, the replacement character, in UTF-8. It is a std::string so that the tables can join it
// to literals with +.
const std::string fffd = "\xEF\xBF\xBD";

// append_xml_text adds to the end of its output, so each call starts from an empty string.
std::string xml(std::string_view text, XmlPlace place) {
  std::string out;
  append_xml_text(out, text, place);
  return out;
}

// Tab and newline become references only in attributes, where an XML parser would turn them into
// spaces. A carriage return is a reference in both places, since parsers normalise line ends. The
// nul row needs the explicit length 4 to keep its zero byte, which makes seven forbidden
// characters and seven replacements.
TEST(XmlText, EscapesMarkupAndReplacesForbiddenCharacters) {
  // input, as content, as an attribute value
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"plain", "plain", "plain"},
      {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f",
       "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
      {"]]>", "]]&gt;", "]]&gt;"},
      {"line\nnext\ttab", "line\nnext\ttab", "line&#10;next&#9;tab"},
      {"cr\r\n", "cr&#13;\n", "cr&#13;&#10;"},
      {std::string("nul\0", 4) + "\x01\x08\x0b\x0c\x1b\x1f",
       "nul" + fffd + fffd + fffd + fffd + fffd + fffd + fffd,
       "nul" + fffd + fffd + fffd + fffd + fffd + fffd + fffd},
      {"del \x7f and C1 \xC2\x85 stay", "del \x7f and C1 \xC2\x85 stay", "del \x7f and C1 \xC2\x85 stay"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", fffd + fffd + fffd, fffd + fffd + fffd},  // U+FFFE, U+FFFF
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"bad \xFF\xE2\x82 <", "bad " + fffd + fffd + " &lt;", "bad " + fffd + fffd + " &lt;"},
  };
  // Both places are checked for each input.
  for (const auto& [input, content, attribute] : cases) {
    EXPECT_EQ(xml(input, XmlPlace::content), content) << input;
    EXPECT_EQ(xml(input, XmlPlace::attribute), attribute) << input;
  }
}

}  // namespace
}  // namespace quorl_test::detail
