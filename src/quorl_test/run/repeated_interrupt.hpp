// One interrupt that arrives twice: timeout(1) signals its child and then its whole process
// group, and a shell's kill of a job may do the same, so the program gets the same signal
// twice within microseconds. A second interrupt ends the process at once, which would cut
// the report short; a repeat of the first one's signal this soon counts as that interrupt.
// What is here may run in a signal handler.
#pragma once

#include <cstdint>

namespace quorl_test::detail {

// A clock for the time of an interrupt, in milliseconds; never 0.
[[nodiscard]] std::int64_t interrupt_clock() noexcept;

// Whether `signal`, at `now`, is the first interrupt again: the same signal, within 100 ms
// of `first_at`, or while the first is still being recorded (`first_at` 0).
[[nodiscard]] bool is_the_first_interrupt_again(int signal, int first_signal, std::int64_t first_at,
                                                std::int64_t now) noexcept;

}  // namespace quorl_test::detail
