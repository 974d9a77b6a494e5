// The generator and the shuffle of --shuffle, pinned to fixed values: the same seed must
// give the same order with every standard library and every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "harness_test_support.hpp"
#include "quorl_test/cli/shuffle.hpp"

namespace quorl_test::detail {
namespace {

TEST(Shuffle, GeneratorIsSplitMix64) {
  SplitMix64 from_zero(0);  // the published first values of splitmix64 from state 0
  EXPECT_EQ(from_zero.next(), 0xE220'A839'7B1D'CDAFu);
  EXPECT_EQ(from_zero.next(), 0x6E78'9E6A'A1B9'65F4u);
  EXPECT_EQ(from_zero.next(), 0x06C4'5D18'8009'454Fu);
  SplitMix64 largest(UINT64_MAX);
  EXPECT_EQ(largest.below(1), 0u);
}

// 2^63 + 1 refuses almost half of all values: the draws still stay below the bound.
TEST(Shuffle, BoundedDrawsStayBelowTheBound) {
  SplitMix64 generator(7);
  for (const std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{10},
                                    (std::uint64_t{1} << 63) + 1, UINT64_MAX}) {
    for (int i = 0; i < 64; ++i) EXPECT_LT(generator.below(bound), bound);
  }
}

void passes() {}

// The orders of a few seeds over ten checks, as a model of the generator outside the
// harness computes them.
TEST(Shuffle, FixedSeedsGiveFixedOrders) {
  std::array<CheckDescriptor, 10> table{};
  for (CheckDescriptor& check : table) check = testing::make_check("c", &passes);
  const auto order_of = [&](std::uint64_t seed) {
    std::vector<const CheckDescriptor*> checks;
    checks.reserve(table.size());
    for (const CheckDescriptor& check : table) checks.push_back(&check);
    shuffle_checks(checks, seed);
    std::vector<long> positions;
    positions.reserve(checks.size());
    for (const CheckDescriptor* check : checks) positions.push_back(check - table.data());
    return positions;
  };
  EXPECT_EQ(order_of(42), (std::vector<long>{0, 9, 5, 8, 6, 4, 7, 2, 1, 3}));
  EXPECT_EQ(order_of(0), (std::vector<long>{6, 3, 2, 9, 8, 1, 4, 7, 0, 5}));
  EXPECT_EQ(order_of(UINT64_MAX), (std::vector<long>{3, 4, 2, 7, 5, 0, 8, 1, 9, 6}));
  std::vector<const CheckDescriptor*> none;
  shuffle_checks(none, 42);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quorl_test::detail
