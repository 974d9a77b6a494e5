// The events of a run and the interface that every report layout implements. Only the
// harness's main thread calls a reporter, so implementations need no locking. A reporter
// writes through an OutputSink, which keeps the first failed write; the caller asks the
// sink after each event.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace quorl_test::detail {

// not_run: never started, because --fail-fast stopped the run before its turn.
// crashed: the check's thread met a fatal signal or ended the process (exit); it counts as
// failed. interrupted, not_finished: the check was still running when SIGINT/SIGTERM or
// another check's crash ended the run; they count as failed and as unfinished.
enum class Outcome { passed, failed, ignored, not_run, crashed, interrupted, not_finished };
// The last of them: what the runners of --isolate may send (see isolate/event_stream.cpp).
inline constexpr Outcome last_outcome = Outcome::not_finished;

// Why a failed check failed, for the machine-readable reports (JUnit's failure type).
enum class FailureKind {
  none,                      // passed, ignored or not run
  assertion,                 // a failing assertion step, fail() included
  must_succeed,              // must_succeed() met an error
  exception,                 // an exception left the check's body
  expected_failure_not_met,  // expected to fail, it passed or failed without the expected text
  time_limit,                // it ran past --time-limit and was left running
  // Further kinds go here, each with its word in junit.cpp, and last_failure_kind moves
  // to the last. Crashed, interrupted and unfinished checks are told apart by their outcome.
};
inline constexpr FailureKind last_failure_kind = FailureKind::time_limit;

struct RunStart {
  std::size_t selected = 0;
  std::size_t filtered_out = 0;
  std::size_t workers = 1;
  std::optional<std::uint64_t> shuffle_seed{};  // when the checks start in a shuffled order
};

// A check's captured bytes, shared by the layouts that keep them (the report and the
// JUnit file) instead of copied: the output of one check can be hundreds of MiB. Small
// texts lose their spare capacity on the way in; a large one keeps it, since the pages it
// never wrote are not in memory.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) {  // NOLINT(google-explicit-constructor): as a std::string is assigned
    if (text.empty()) return;
    constexpr std::size_t copied_to_fit = 1 << 20;
    if (text.capacity() > text.size() && text.capacity() <= copied_to_fit) text.shrink_to_fit();
    text_ = std::make_shared<const std::string>(std::move(text));
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::string_view view() const noexcept {
    return text_ ? std::string_view(*text_) : std::string_view();
  }
  [[nodiscard]] bool empty() const noexcept { return view().empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return view().size(); }

 private:
  std::shared_ptr<const std::string> text_;
};

struct CheckEnd {
  const CheckDescriptor* check = nullptr;
  Outcome outcome = Outcome::passed;
  SharedText captured;                           // raw bytes; empty when capture is off
  std::optional<std::string> failure_message;    // why it failed (or failed as expected)
  FailureKind failure_kind = FailureKind::none;  // set for failed checks only
  std::optional<std::string> skip_reason;        // set when skip() ended it: ignored at run time
  std::chrono::nanoseconds duration{};
};

// What threads started with spawn() did after their check had been reported, told once
// every check has ended: the first failure among them, which fails the check after the
// fact, and what they wrote.
struct LateEnd {
  const CheckDescriptor* check = nullptr;
  Outcome reported = Outcome::passed;            // the outcome the check was reported with
  std::optional<std::string> failure_message;    // names the check and says it came late
  FailureKind failure_kind = FailureKind::none;  // of the late failure: assertion or exception
  SharedText captured;                           // written after the check ended
  // The check's outcome now.
  [[nodiscard]] Outcome outcome() const noexcept { return failure_message ? Outcome::failed : reported; }
};

struct RunEnd {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::size_t not_run = 0;  // selected, but not started because of --fail-fast
  std::chrono::nanoseconds duration{};
  std::size_t unfinished = 0;  // of the failed: interrupted or not finished
  bool cut_short = false;      // a crash, an exit or an interrupt ended the run early
};

// Whether an outcome fails the run: failed, crashed, interrupted, not finished.
[[nodiscard]] constexpr bool counts_as_failed(Outcome outcome) noexcept {
  return outcome != Outcome::passed && outcome != Outcome::ignored && outcome != Outcome::not_run;
}

// Counts a check's outcome into the run's totals.
constexpr void count_outcome(RunEnd& totals, Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::passed:
      ++totals.passed;
      break;
    case Outcome::failed:
    case Outcome::crashed:
      ++totals.failed;
      break;
    case Outcome::ignored:
      ++totals.ignored;
      break;
    case Outcome::not_run:
      ++totals.not_run;
      break;
    case Outcome::interrupted:
    case Outcome::not_finished:
      ++totals.failed;
      ++totals.unfinished;
      break;
  }
}

// Whether the run as a whole passed.
[[nodiscard]] constexpr bool run_passed(const RunEnd& end) noexcept {
  return end.failed == 0 && !end.cut_short;
}

// Why an ignored check was not run or did not finish: the reason given to skip(), else
// the descriptor's ignore message.
[[nodiscard]] inline std::optional<std::string_view> ignore_reason(const CheckEnd& end) {
  if (end.skip_reason) {
    if (end.skip_reason->empty()) return std::nullopt;
    return *end.skip_reason;
  }
  return end.check->ignore_message;
}

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(const RunStart& start) = 0;
  virtual void check_started(const CheckDescriptor& check) = 0;
  // The check has run for longer than the warning time; it keeps running.
  virtual void check_long_running(const CheckDescriptor& check) = 0;
  // Also for a check that did not run: ignored, or not run because of --fail-fast.
  virtual void check_finished(const CheckEnd& end) = 0;
  // After the last check_finished: late news of a check already reported.
  virtual void check_late(const LateEnd& late) = 0;
  virtual void run_finished(const RunEnd& end) = 0;
  // --list: the selected checks in table order, instead of a run.
  virtual void listing(std::span<const CheckDescriptor* const> checks) = 0;
  // The scheduler is about to wait with no result at hand: a reporter that gathers its
  // writes sends them now, or names the time by which the scheduler is to call
  // before_wait() again, whether or not a result has come by then.
  virtual std::optional<std::chrono::steady_clock::time_point> before_wait() { return std::nullopt; }
  // With RunSettings::stop_at_time_limit only: every check past its time limit has been
  // reported, and the run stops here. A runner of --isolate does not return from it.
  virtual void stopped_at_time_limit() {}
};

struct ReportStyle {
  bool colour = false;
  bool show_output = false;  // the "successes" block
  bool report_time = false;  // each outcome line shows the check's duration
};

}  // namespace quorl_test::detail
