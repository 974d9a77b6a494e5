// --isolate: SIGINT and SIGTERM in the harness process. The first interrupt is recorded and
// passed on to the runner of the moment, whose report names the interrupted checks; the
// harness process then completes its own report, however long that takes, and ends by
// the signal. A second interrupt ends the process at once (see repeated_interrupt.hpp).
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace quorl_test::detail {

// The handlers, from the start of an isolated run until its report is complete: one watch
// at a time, in the process that runs the report.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The first interrupt, 0 while none has come.
  [[nodiscard]] int received() const noexcept;
  // An interrupt that a runner reported (one sent to it alone) counts as the first, unless
  // the harness process had one already.
  void take(int signal) noexcept;
  // From now on interrupts are passed on to `runner` (0: to none); one that came before is
  // passed on at once.
  void pass_on_to(pid_t runner) noexcept;
  // Puts the previous handlers back and gives the first interrupt, 0 if none came. From here
  // an interrupt takes its previous course.
  [[nodiscard]] int stop() noexcept;

 private:
  struct sigaction previous_interrupt_{};
  struct sigaction previous_terminate_{};
  bool installed_ = true;
};

}  // namespace quorl_test::detail
