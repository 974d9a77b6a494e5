// Failure texts and the private exception that carries a failing step to the check
// boundary. A failing step writes its failure text at the moment it fails, from the
// failing thread, into that thread's capture (or standard error when capture is off).
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quorl_test/report/reporter.hpp"

namespace quorl_test::detail {

// Thrown by a failing step, caught where the check (or a spawned thread) began. Not a
// std::exception, so a check's own catch of std::exception does not swallow it.
class StepFailure {
 public:
  explicit StepFailure(std::string message, FailureKind kind = FailureKind::assertion)
      : message_(std::move(message)), kind_(kind) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] FailureKind kind() const noexcept { return kind_; }

 private:
  std::string message_;
  FailureKind kind_;
};

// Writes the failure text of a failing step and ends the check with a failure of `kind`.
// Every failing step comes here; it has external linkage so that stack traces can tell
// it from the check's own frames.
[[noreturn]] void end_with_step_failure(std::string_view message, std::source_location where,
                                        FailureKind kind);

// The failure of the last failing step on this thread, kept from the moment it is thrown
// until the check boundary takes it: when the check's own code caught the StepFailure
// (with catch (...)) and went on, the boundary still finds it here and fails the check.
[[nodiscard]] std::optional<StepFailure> take_thrown_step_failure() noexcept;

// Thrown by skip(), caught where the check (or a spawned thread) began: the check ends as
// ignored, with `reason`.
class SkipCheck {
 public:
  explicit SkipCheck(std::string reason) : reason_(std::move(reason)) {}
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

enum class BacktraceMode { off, short_form, full };

// The QUORL_BACKTRACE setting: "1" gives short traces, "full" full ones, anything else
// (or no setting) none.
[[nodiscard]] BacktraceMode parse_backtrace_setting(const std::optional<std::string>& setting) noexcept;

void set_backtrace_mode(BacktraceMode mode) noexcept;

// Ends the calling check like a failing step, with a failure text that names no source
// location: for misuse of the harness that the harness itself finds.
[[noreturn]] void fail_without_location(std::string_view message);

// Writes the failure text of an exception that escaped a check body (or a spawned
// thread) to the calling thread's standard error, which capture may redirect: the header,
// `description` (handled_exception_text()) and where the thread's last passing step was.
void write_exception_failure(std::string_view description);

// Writes `text` to the calling thread's standard error (its check's capture when
// capture is on), in one piece.
void write_check_stderr(std::string_view text);

// The failure text of a check whose thread crashed or ended the process: "thread 'LABEL'
// (N) WHAT:", the message, and with `frames` (the stack recorded at the crash) a stack
// trace when traces are on, or else the hint line if it has not been shown yet.
// `captured_for` is the check whose captured output the text goes into; without one (null)
// it goes straight to an output stream.
[[nodiscard]] std::string abnormal_failure_text(std::string_view label, std::uint64_t thread_number,
                                                std::string_view what, std::string_view message,
                                                std::optional<std::span<void* const>> frames,
                                                const CheckDescriptor* captured_for);

// A thread that failed after its check had been reported: one the check started with
// spawn(), or the check's own thread on its way out (in its thread-local destructors).
enum class LateThread : std::uint8_t { spawned, own };

// "a thread that the check NAME started with spawn failed after the check had been
// reported: MESSAGE", or for its own thread "the thread that ran the check NAME failed ...".
[[nodiscard]] std::string late_failure_message(std::string_view check, LateThread thread,
                                               std::string_view message);
// The note that ends such a check's late output: it counts as failed.
[[nodiscard]] std::string late_failure_note(std::string_view check, LateThread thread);

// The hint line about stack traces is shown only with the first step failure of the
// process; tests of that rule start afresh with this.
void reset_backtrace_hint_for_tests() noexcept;

// Where the hint has gone, as the report of one check sees it. A runner process of
// --isolate sends this with each check's report: a report that the harness process drops
// (its check runs again) shows the hint only when it went straight to an output stream.
enum class HintPlace : std::uint8_t { not_shown, in_this_report, outside_any_report };
[[nodiscard]] HintPlace backtrace_hint_place_for(const CheckDescriptor& check) noexcept;
// Makes the hint free again if the captured output of `holder` took it: in a runner
// process of --isolate, for a check that a crash beside it cuts short, whose report the
// harness process drops.
void give_back_backtrace_hint(const CheckDescriptor& holder) noexcept;
// A runner process of --isolate is told so when an earlier runner has shown the hint, so
// that a run shows it once.
void mark_backtrace_hint_shown() noexcept;

}  // namespace quorl_test::detail
