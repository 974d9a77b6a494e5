// CPU burner shared by the quorl_test and GoogleTest programs of the CPU-bound scenario, so
// that both spend the very same instructions per check.
#pragma once

#include <cstdint>

namespace harness_bench {

// Runs a dependent chain of `iterations` xorshift steps (which no compiler can fold into a
// closed form) and stores the result where the optimiser must keep it.
void burn(std::uint64_t iterations) noexcept;

}  // namespace harness_bench
