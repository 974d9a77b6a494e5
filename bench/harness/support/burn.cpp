// The CPU burner: a serial xorshift64 chain whose result lands in a volatile sink.
#include "burn.hpp"

namespace harness_bench {
namespace {

volatile std::uint64_t burn_sink = 0;

}  // namespace

void burn(std::uint64_t iterations) noexcept {
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ iterations;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
  }
  burn_sink = state;
}

}  // namespace harness_bench
