// Runs that end because a check did not: a fatal signal on a check's thread (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, so also abort(), a failed assert and std::terminate),
// exit() or quick_exit() called from a check's thread, or SIGINT/SIGTERM. The process-wide
// handlers record the first such end in preallocated state, wake the harness's thread and,
// for a crash or an exit, park the thread it happened on; the harness's thread then finishes
// the report outside signal context and ends the process the same way (end_after_report).
// If the report makes no progress for a while, the parked thread writes what it safely can
// with write(2) and ends the process itself.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace quorl_test::detail {

class CheckContext;

enum class AbnormalKind { crash, exit, quick_exit, interrupt };

// The first abnormal end of the run, as the handler recorded it.
struct AbnormalEnd {
  AbnormalKind kind = AbnormalKind::crash;
  int signal = 0;  // crash, interrupt
  int status = 0;  // exit
  // The check of the thread that crashed or exited, null when it works for no check.
  const CheckContext* context = nullptr;
  // Without a context: the check whose own thread it was, on its way out after the check
  // ended (in its thread-local destructors, say); null for any other thread.
  const CheckDescriptor* own_check = nullptr;
  std::uint64_t thread_number = 0;
  pthread_t thread{};             // the thread that crashed or exited (not for an interrupt)
  std::span<void* const> frames;  // that thread's stack when traces are on, innermost first
};

// The handlers, for the duration of one run on the calling (harness's) thread: installed
// once, with the previous dispositions put back at the end. With `stack_frames`, a crash
// records the crashing thread's stack.
class AbnormalEndWatch {
 public:
  explicit AbnormalEndWatch(bool stack_frames);
  ~AbnormalEndWatch();
  AbnormalEndWatch(const AbnormalEndWatch&) = delete;
  AbnormalEndWatch& operator=(const AbnormalEndWatch&) = delete;
};

// For a runner process of an isolated run: interrupts after the first are ignored. The
// harness process passes its first interrupt on, and one sent to the whole process group
// reaches the runner directly as well, in either order; the harness process alone decides
// when the run ends (its own second interrupt ends it, and the runner with it, and it ends
// a runner that does not end in time after an interrupt).
void ignore_repeated_interrupts() noexcept;

// An alternate signal stack for the calling thread while the object lives, so that the
// handler runs after a stack overflow too. Meant as a local of a thread's first function:
// the buffer then lies at the top of the thread's own stack, and needs no mapping of its own.
// 16 KiB hold the kernel's signal frame and the handler with its backtrace(); more would push
// the check's own frames below the part of the stack the C library keeps mapped between
// threads, and every check would pay for fresh pages.
class AlternateSignalStack {
 public:
  AlternateSignalStack() noexcept;
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  alignas(16) std::byte buffer_[16 * 1024];
  stack_t previous_{};
  bool installed_ = false;
};

// The harness's thread sleeps here until a check's result is ready or an abnormal end is
// recorded (both wake it; the signal handlers can), or until `deadline`. False on the deadline.
bool wait_for_wake(std::optional<std::chrono::steady_clock::time_point> deadline) noexcept;
void wake_harness() noexcept;

// The abnormal end of this run, once one is recorded.
[[nodiscard]] std::optional<AbnormalEnd> abnormal_end() noexcept;
[[nodiscard]] bool abnormal_end_recorded() noexcept;
// A crash or an exit is recorded: its thread is parked, and whatever lock it held when it
// ended stays held.
[[nodiscard]] bool thread_parked() noexcept;

// The report of an abnormal end goes on: the parked thread's watchdog waits longer.
void report_progress() noexcept;

// Ends the process after the report of `end` is complete: by the same signal with the
// default action after a crash or an interrupt, with the failure status after an exit.
// Never lets static destructors run under check threads that may still be running.
[[noreturn]] void end_after_report(const AbnormalEnd& end, int failure_status);

// "SIGSEGV" and the like; "signal" for a number without a name here.
[[nodiscard]] std::string_view signal_name(int signal) noexcept;

// "signal 11 (SIGSEGV)".
[[nodiscard]] std::string signal_text(int signal);

// What ended the run, as a check's failure message: "the check crashed with signal 11
// (SIGSEGV)", "the check ended the process with exit status 3", ...
[[nodiscard]] std::string abnormal_end_message(const AbnormalEnd& end);

}  // namespace quorl_test::detail
