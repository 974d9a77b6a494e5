// The sharding settings and how a shard splits the selection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorl_test/cli/sharding.hpp"

namespace quorl_test::detail {
namespace {

using Setting = std::optional<std::string>;

// Tests parse_shard, which reads two optional texts into a shard, no shard or an error message,
// and keep_shard, which cuts a selection down to one shard. The result of parse_shard has two
// layers: the outer one separates success from error, and the inner one is empty when both
// settings are unset. Shards are numbered from 0, and a check belongs to the shard given by its
// position modulo the total.
TEST(ParseShard, ValidSettings) {
  const auto unset = parse_shard(std::nullopt, std::nullopt);
  ASSERT_TRUE(unset.has_value());
  EXPECT_FALSE(unset->has_value());
  // Leading zeros do not mean octal, and the largest total is the largest 64-bit value, which
  // equals SIZE_MAX where size_t has 64 bits.
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::size_t>> cases{
      {"1", "0", 0, 1}, {"4", "3", 3, 4}, {"004", "002", 2, 4}, {"18446744073709551615", "7", 7, SIZE_MAX}};
  for (const auto& [total, index, want_index, want_total] : cases) {
    const auto shard = parse_shard(total, index);
    ASSERT_TRUE(shard.has_value() && shard->has_value()) << total << " " << index;
    EXPECT_EQ((*shard)->index, want_index);
    EXPECT_EQ((*shard)->total, want_total);
  }
}

TEST(ParseShard, InvalidSettingsNameTheSettingAndQuoteTheValue) {
  // The message quotes the total as well, because the range allowed for the index depends on it.
  const auto index_error = [](std::string_view value, std::string_view total) {
    return "the environment setting TEST_SHARD_INDEX is \"" + std::string(value) +
           "\", but it should be a whole number below TEST_TOTAL_SHARDS (" + std::string(total) + ")";
  };
  const auto total_error = [](std::string_view value) {
    return "the environment setting TEST_TOTAL_SHARDS is \"" + std::string(value) +
           "\", but it should be a positive integer";
  };
  // The total is judged first: with 0 and 0 the index is not below the total either, but the
  // message is about the total.
  const std::vector<std::tuple<Setting, Setting, std::string>> cases{
      {"2", std::nullopt,
       "the environment setting TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or neither"},
      {std::nullopt, "0",
       "the environment setting TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or neither"},
      {"0", "0", total_error("0")},
      {"", "0", total_error("")},
      {"-1", "0", total_error("-1")},
      {"2x", "0", total_error("2x")},
      {"18446744073709551616", "0", total_error("18446744073709551616")},
      {"3", "3", index_error("3", "3")},
      {"3", "", index_error("", "3")},
      {"3", " 1", index_error(" 1", "3")},
      {"3", "-0", index_error("-0", "3")},
  };
  for (const auto& [total, index, message] : cases) {
    const auto shard = parse_shard(total, index);
    ASSERT_FALSE(shard.has_value()) << total.value_or("-") << " " << index.value_or("-");
    EXPECT_EQ(shard.error(), message);
  }
}

TEST(KeepShard, EveryCheckInExactlyOneShardAndTheRestFilteredOut) {
  std::vector<CheckDescriptor> table(10);
  Selection all;
  for (std::size_t i = 0; i < 7; ++i) all.checks.push_back(&table[i]);  // 3 already filtered out
  all.filtered_out = 3;
  std::vector<int> seen(7, 0);
  for (std::size_t index = 0; index < 3; ++index) {
    // keep_shard changes the selection it is given, so each round starts from a new copy. The
    // copied pointers still refer to the one table.
    Selection shard = all;
    keep_shard(shard, Shard{index, 3});
    // Shard 0 keeps positions 0, 3 and 6, so the 4 others join the 3 already filtered out: 7,
    // which is 10 - 3.
    EXPECT_EQ(shard.filtered_out, 10 - shard.checks.size());
    for (const CheckDescriptor* check : shard.checks) {
      // The distance from the start of the table is also the position in the selection, because
      // all.checks holds entries 0 to 6 in order.
      const auto position = static_cast<std::size_t>(check - table.data());
      EXPECT_EQ(position % 3, index);
      ++seen[position];
    }
  }
  // A 0 here would be a check that no shard runs, a 2 one that runs twice.
  EXPECT_EQ(seen, std::vector<int>(7, 1));
}

}  // namespace
}  // namespace quorl_test::detail
