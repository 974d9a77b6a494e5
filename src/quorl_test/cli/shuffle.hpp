// The order of a shuffled run: a fixed generator and shuffle, so that one seed gives one
// order on every machine, with every standard library and every build. The generator is
// splitmix64; each bounded draw rejects the values that would make some results likelier
// than others; the shuffle is Fisher–Yates from the last position down. A change to any of
// these changes the order of every seed, which docs/command-line.md promises stays fixed.
#pragma once

#include <cstdint>
#include <vector>

#include <quorl_test/harness.hpp>

namespace quorl_test::detail {

// splitmix64: a 64-bit state that grows by a fixed odd constant per draw, each value a mix
// of the new state.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) noexcept : state_(seed) {}
  [[nodiscard]] std::uint64_t next() noexcept;
  // A number below `bound` (which must be above 0), every one equally likely.
  [[nodiscard]] std::uint64_t below(std::uint64_t bound) noexcept;

 private:
  std::uint64_t state_;
};

// Puts `checks` in the order that `seed` gives.
void shuffle_checks(std::vector<const CheckDescriptor*>& checks, std::uint64_t seed) noexcept;

}  // namespace quorl_test::detail
