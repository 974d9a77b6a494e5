// The time of interrupts, and when a second one is the first sent again.
#include "quorl_test/run/repeated_interrupt.hpp"

#include <time.h>

namespace quorl_test::detail {
namespace {

// Far shorter than the pause between two deliberate presses of Ctrl-C, far longer than the
// moment between the two signals of one timeout(1).
constexpr std::int64_t repeat_within_milliseconds = 100;

}  // namespace

std::int64_t interrupt_clock() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return (static_cast<std::int64_t>(now.tv_sec) * 1000) + (now.tv_nsec / 1'000'000) + 1;
}

bool is_the_first_interrupt_again(int signal, int first_signal, std::int64_t first_at,
                                  std::int64_t now) noexcept {
  if (signal != first_signal) return false;
  return first_at == 0 || now - first_at < repeat_within_milliseconds;
}

}  // namespace quorl_test::detail
