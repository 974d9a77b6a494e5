// JSON string escaping, the one-line objects of the json report and the seconds numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "quorl_test/report/decimal_seconds.hpp"
#include "quorl_test/report/json_writer.hpp"

namespace quorl_test::detail {
namespace {

// Each test feeds fixed inputs to a pure formatting function and compares the complete text that
// comes back. The escaper appends to a string it is given, so json() hands it an empty one for
// every case. This constant is U+FFFD in UTF-8, spliced into the expected strings where bytes have
// to be replaced.
const std::string fffd = "\xEF\xBF\xBD";

std::string json(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// The explicit length 4 keeps the NUL inside the input, which would otherwise end at it. E2 82 is
// a valid start of a longer sequence and becomes one replacement, while A0 can't follow ED, so
// each of the three bytes ED A0 80 is replaced by itself.
TEST(JsonString, EscapesWhatRfc8259RequiresAndReplacesIllFormedUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", R"("")"},
      {"plain tests::name", R"("plain tests::name")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0", 4) + "\x01\x1b\x1f", R"("nul\u0000\u0001\u001b\u001f")"},
      {"space and del \x7f stay", "\"space and del \x7f stay\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xEF\xBF\xBE",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xEF\xBF\xBE\""},
      {"bad \xFF end", "\"bad " + fffd + " end\""},
      {"cut \xE2\x82", "\"cut " + fffd + "\""},                  // one replacement per maximal subpart
      {"\xED\xA0\x80\"", "\"" + fffd + fffd + fffd + "\\\"\""},  // surrogate, then a quote
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(json(input), expected) << input;
}

TEST(JsonObject, FieldsInOrderOnOneLine) {
  const std::string line = JsonObject()
                               .string_field("event", "check_finished")
                               .number_field("count", 18446744073709551615u)
                               .bool_field("ignored", false)
                               .bool_field("shown", true)
                               .seconds_field("duration", std::chrono::milliseconds(1500))
                               .line();
  // The count is the largest 64-bit value; passing it through a double would change its last
  // digits.
  EXPECT_EQ(line, R"({"event":"check_finished","count":18446744073709551615,"ignored":false,"shown":true,)"
                  R"("duration":1.500000})"
                  "\n");
  EXPECT_EQ(JsonObject().line(), "{}\n");
}

TEST(DecimalSeconds, SixDecimalsFromIntegers) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(decimal_seconds(nanoseconds(0)), "0.000000");
  EXPECT_EQ(decimal_seconds(nanoseconds(999)), "0.000000");  // rounded down to the microsecond
  // 1234567 ns holds 1234 whole microseconds; the remaining 567 ns are dropped, not rounded.
  EXPECT_EQ(decimal_seconds(nanoseconds(1'234'567)), "0.001234");
  EXPECT_EQ(decimal_seconds(std::chrono::seconds(61) + std::chrono::microseconds(5)), "61.000005");
  // A negative duration is clamped to zero and prints no minus sign.
  EXPECT_EQ(decimal_seconds(nanoseconds(-5)), "0.000000");
  EXPECT_EQ(decimal_seconds(nanoseconds(1'999'999), 3), "0.001");  // three decimals: milliseconds, down
  // The 30 ms are padded to the full three places, giving .030 and not .30.
  EXPECT_EQ(decimal_seconds(std::chrono::seconds(12) + std::chrono::milliseconds(30), 3), "12.030");
}

}  // namespace
}  // namespace quorl_test::detail
