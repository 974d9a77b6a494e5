// The body of a "trivial" check: one equality step on a value the optimiser cannot see
// through, identical in the quorl_test and GoogleTest programs.
#pragma once

namespace harness_bench {

// `value`, read back through a volatile so the comparison after it is really made.
inline int echo(int value) noexcept {
  volatile int copy = value;
  return copy;
}

}  // namespace harness_bench
