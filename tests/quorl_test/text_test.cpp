// Lossy UTF-8 and OS thread names (value texts: value_text_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace quorl_test::detail
