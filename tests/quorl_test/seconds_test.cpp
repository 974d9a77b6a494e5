// Lengths of time in the settings: parsing to the nanosecond, every refusal, and the
// clean form that messages and the canonical command line show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "quorl_test/cli/seconds.hpp"

namespace quorl_test::detail {
namespace {

using std::chrono::nanoseconds;

// Feeds parse_seconds two tables of texts: one where each row must give a length, and one where
// each row must give a SecondsError. An accepted length also goes through seconds_text and back
// through the parser, so the two functions have to agree on it. The accepted rows reach from one
// nanosecond to 1000000000 seconds, both ends included.
TEST(Seconds, AcceptedLengthsAndTheirCleanForm) {
  const struct {
    std::string_view text;
    nanoseconds length;
    std::string_view clean;
  } cases[] = {
      {"1", nanoseconds(1'000'000'000), "1"},
      {"30", nanoseconds(30'000'000'000), "30"},
      {"0.5", nanoseconds(500'000'000), "0.5"},
      {".25", nanoseconds(250'000'000), "0.25"},
      {"2.", nanoseconds(2'000'000'000), "2"},
      {"007.100", nanoseconds(7'100'000'000), "7.1"},
      {"0.000000001", nanoseconds(1), "0.000000001"},
      {"1.000000000", nanoseconds(1'000'000'000), "1"},
      {"1000000000", nanoseconds(1'000'000'000'000'000'000), "1000000000"},
      {"1000000000.000", nanoseconds(1'000'000'000'000'000'000), "1000000000"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_seconds(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.length) << c.text;
    EXPECT_EQ(seconds_text(*parsed), c.clean) << c.text;
    // The clean form may differ from the input, so the round trip compares lengths, not texts:
    // 007.100 gives 7100000000 ns, is shown as 7.1, and 7.1 gives 7100000000 ns again.
    EXPECT_EQ(parse_seconds(seconds_text(*parsed)), *parsed)
        << "the clean form of " << c.text << " parses back";
  }
}

TEST(Seconds, RefusedTextsAndWhy) {
  const struct {
    std::string_view text;
    // The one error reported when several could fit. 0.0000000001 has ten digits after the point
    // and is too_precise, not zero; 1000000000.000000001 has nine, so only its size is refused.
    SecondsError error;
  } cases[] = {
      {"", SecondsError::empty},
      {".", SecondsError::not_a_number},
      {"-1", SecondsError::not_a_number},
      {"+1", SecondsError::not_a_number},
      {" 1", SecondsError::not_a_number},
      {"1 ", SecondsError::not_a_number},
      {"1e3", SecondsError::not_a_number},
      {"1,5", SecondsError::not_a_number},
      {"1.2.3", SecondsError::not_a_number},
      {"inf", SecondsError::not_a_number},
      {"1s", SecondsError::not_a_number},
      {"0", SecondsError::zero},
      {"0.000000000", SecondsError::zero},
      {"00.", SecondsError::zero},
      {"0.0000000001", SecondsError::too_precise},
      {"1000000000.000000001", SecondsError::too_large},
      {"1000000001", SecondsError::too_large},
      {"99999999999999999999999", SecondsError::too_large},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_seconds(c.text);
    // Stops the test here, because error() may be read only when no value is held. The quotes keep
    // the empty text and the texts with spaces visible in a failure.
    ASSERT_FALSE(parsed.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(parsed.error(), c.error) << '"' << c.text << '"';
  }
  EXPECT_EQ(seconds_error_reason(SecondsError::too_precise), "more than nine digits after the point");
  EXPECT_EQ(seconds_error_reason(SecondsError::zero), "the number is zero");
}

}  // namespace
}  // namespace quorl_test::detail
