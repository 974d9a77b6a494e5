// The generator and the shuffle of --shuffle.
#include "quorl_test/cli/shuffle.hpp"

#include <utility>

namespace quorl_test::detail {

std::uint64_t SplitMix64::next() noexcept {
  state_ += 0x9E37'79B9'7F4A'7C15u;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
  return z ^ (z >> 31);
}

std::uint64_t SplitMix64::below(std::uint64_t bound) noexcept {
  // The 2^64 mod bound smallest values are refused: the rest are a whole number of
  // rounds of 0 .. bound-1.
  const std::uint64_t refused = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t value = next();
    if (value >= refused) return value % bound;
  }
}

void shuffle_checks(std::vector<const CheckDescriptor*>& checks, std::uint64_t seed) noexcept {
  SplitMix64 generator(seed);
  for (std::size_t last = checks.size(); last > 1; --last) {
    const std::size_t chosen = static_cast<std::size_t>(generator.below(last));
    std::swap(checks[last - 1], checks[chosen]);
  }
}

}  // namespace quorl_test::detail
