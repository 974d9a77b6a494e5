// The interrupt handlers of the harness process of an isolated run, and the state they
// share with it. What the handler does is async-signal-safe: atomics, kill, raise, signal,
// clock_gettime.
#include "quorl_test/isolate/interrupt_watch.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "quorl_test/run/repeated_interrupt.hpp"

namespace quorl_test::detail {
namespace {

// The first signal, and the runner it is passed on to.
std::atomic<int> interrupt_signal{0};
std::atomic<std::int64_t> interrupt_at{0};  // when the first came, 0 while it is recorded
std::atomic<pid_t> current_runner{0};
std::atomic<pid_t> harness_pid{0};

void handle_interrupt(int signal) {
  if (getpid() != harness_pid.load()) {
    // A runner between its fork and its own handlers: the signal's usual end.
    std::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  const std::int64_t now = interrupt_clock();
  int expected = 0;
  if (!interrupt_signal.compare_exchange_strong(expected, signal)) {
    if (is_the_first_interrupt_again(signal, expected, interrupt_at.load(), now)) return;
    // A second interrupt ends the process at once, as without --isolate.
    std::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  interrupt_at.store(now);
  const pid_t runner = current_runner.load();
  // Passed on also when it came from the terminal, whose process group the runner may have
  // left (a check that calls setsid()): a runner that has it already ignores the copy.
  // With no runner left (the report after the last one) the signal is only recorded.
  if (runner > 0) kill(runner, signal);
}

// The interrupted code may be about to read errno.
void on_interrupt(int signal, siginfo_t*, void*) {
  const int saved_errno = errno;
  handle_interrupt(signal);
  errno = saved_errno;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  interrupt_signal.store(0);
  interrupt_at.store(0);
  current_runner.store(0);
  harness_pid.store(getpid());
  struct sigaction action{};
  action.sa_sigaction = &on_interrupt;
  // Restarted: a write of the report that an interrupt catches waiting on a full pipe goes
  // on, rather than failing as an I/O error; the waits that must see the interrupt (poll)
  // end whatever the flag says.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_interrupt_);
  sigaction(SIGTERM, &action, &previous_terminate_);
}

InterruptWatch::~InterruptWatch() { (void)stop(); }

int InterruptWatch::received() const noexcept { return interrupt_signal.load(); }

void InterruptWatch::take(int signal) noexcept {
  int expected = 0;
  if (interrupt_signal.compare_exchange_strong(expected, signal)) interrupt_at.store(interrupt_clock());
}

void InterruptWatch::pass_on_to(pid_t runner) noexcept {
  current_runner.store(runner);
  // An interrupt that came before the runner was known.
  if (const int signal = interrupt_signal.load(); runner > 0 && signal != 0) kill(runner, signal);
}

int InterruptWatch::stop() noexcept {
  if (installed_) {
    installed_ = false;
    current_runner.store(0);
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
  }
  // Read after the handlers are gone: an interrupt that came before is in it.
  return interrupt_signal.load();
}

}  // namespace quorl_test::detail
