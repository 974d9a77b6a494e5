// Lossy UTF-8, OS thread names, and the value texts of assertion messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <quorl_test/harness.hpp>

#include "common/utf8.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test::detail {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain ascii\n", "plain ascii\n"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // 2-, 3-, 4-byte forms
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82"
       "x",
       fffd + "x"},                                     // truncated sequence: one replacement
      {"\xE2\x82", fffd},                               // truncated at the end
      {"\xC0\xAF", fffd + fffd},                        // overlong lead byte
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},                           // truncated four-byte form
      {"\x80\x80", fffd + fffd},                        // lone continuation bytes
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(quorl::utf8::lossy(input), expected) << input;
}

TEST(ThreadName, TruncatesToFifteenBytesAtACharacterBoundary) {
  EXPECT_EQ(os_thread_name("short"), "short");
  EXPECT_EQ(os_thread_name("exactly_15_byte"), "exactly_15_byte");
  EXPECT_EQ(os_thread_name("tests::applies_veldran_fields"), "tests::applies_");
  // "\xC3\xA9" would straddle bytes 15 and 16: it is left out whole.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
  EXPECT_EQ(os_thread_name("abcdefghijklm\xC3\xA9xyz"), "abcdefghijklm\xC3\xA9");
}

TEST(ValueText, IntegersAreDecimalWhateverTheirWidth) {
  EXPECT_EQ(value_text(std::uint8_t{200}), "200");
  EXPECT_EQ(value_text(std::int8_t{-5}), "-5");
  EXPECT_EQ(value_text('A'), "65");
  EXPECT_EQ(value_text(std::uint32_t{0x4C0E0}), "311520");
  EXPECT_EQ(value_text(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(value_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(value_text(true), "true");
}

TEST(ValueText, StringsAreQuotedWithEscapes) {
  EXPECT_EQ(value_text(std::string("a\"b\\c\n\t\r")), "\"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(value_text(std::string_view("\x1b\x7f"
                                        "\xC3\xA9")),
            "\"\\u{1b}\\u{7f}\xC3\xA9\"");
  EXPECT_EQ(value_text(std::string("a\0b", 3)), "\"a\\0b\"");
}

// Only ASCII is escaped: the bytes of every other character, well-formed or not, invisible
// or combining, are kept as they are, and the escapes after them still apply.
TEST(ValueText, NonAsciiBytesAreKeptAsTheyAre) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\x80", "\"\x80\""},                                // lone continuation byte
      {"\xE2\x82\"", "\"\xE2\x82\\\"\""},                  // truncated sequence, then a quote
      {"\xFF\x1b", "\"\xFF\\u{1b}\""},                     // invalid byte, then a control
      {"\xC2\x85 e\xCC\x81", "\"\xC2\x85 e\xCC\x81\""},    // U+0085 and a combining accent
      {"\xF0\x9F\x98\x80\\", "\"\xF0\x9F\x98\x80\\\\\""},  // emoji, then a backslash
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(value_text(input), expected) << input;
}

enum class Colour : std::uint8_t { red = 3 };

TEST(ValueText, EnumsShowTheirNumberAndOtherTypesTheirStreamForm) {
  EXPECT_EQ(value_text(Colour::red), "3");
  EXPECT_EQ(value_text(0.1), "0.10000000000000001");
}

TEST(ValuesEqual, CharArraysCompareAsText) {
  const char left[] = "same";
  const char right[] = "same";
  EXPECT_TRUE(values_equal(left, right));
}

}  // namespace
}  // namespace quorl_test::detail
