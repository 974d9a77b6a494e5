// One check, run to its end on the calling thread, and the threads it spawns.
#include "quorl_test/run/check_run.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "quorl_test/run/abnormal_end.hpp"
#include "quorl_test/run/backtrace.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/exception_text.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test::detail {
namespace {

// How a body ended early: a failure with its kind, or a skip with its reason.
struct EarlyEnd {
  std::optional<CheckFailure> failure;
  std::optional<std::string> skip_reason;
};

// A step that failed although the body did not end with its StepFailure: the check's own
// code caught it and went on. It fails the check all the same, with a note that says why.
std::optional<CheckFailure> failure_caught_by_the_check() {
  std::optional<StepFailure> caught = take_thrown_step_failure();
  if (!caught) return std::nullopt;
  write_check_stderr("\nnote: the check caught the failure of a step and went on; it fails all the same\n");
  return CheckFailure{caught->message(), caught->kind()};
}

// Runs `body`, turning whatever ends it early into a failure or a skip. Exceptions other
// than a failing step leave their own failure text, since no step wrote one.
template <class Body>
EarlyEnd early_end_of(Body&& body) noexcept {
  last_passed_step = {};
  (void)take_thrown_step_failure();
  try {
    body();
    if (std::optional<CheckFailure> caught = failure_caught_by_the_check())
      return {std::move(caught), std::nullopt};
    return {};
  } catch (const StepFailure& failure) {
    (void)take_thrown_step_failure();
    return {CheckFailure{failure.message(), failure.kind()}, std::nullopt};
  } catch (const SkipCheck& skip) {
    if (std::optional<CheckFailure> caught = failure_caught_by_the_check())
      return {std::move(caught), std::nullopt};
    return {std::nullopt, skip.reason()};
  } catch (...) {
    (void)take_thrown_step_failure();
    try {
      std::string description = handled_exception_text();
      write_exception_failure(description);
      return {CheckFailure{std::move(description), FailureKind::exception}, std::nullopt};
    } catch (...) {  // only a failing step or skip is rethrown, and neither is in flight here
      std::terminate();
    }
  }
}

// Whether a check with this failure (or none) passes, writing a note when it does not
// because it did not fail the way its descriptor expects.
bool judge(const CheckDescriptor& check, const std::optional<CheckFailure>& failure) {
  const ExpectedFailure& expected = check.expected_failure;
  if (expected.kind == ExpectedFailure::Kind::none) return !failure;
  if (!failure) {
    write_check_stderr("\nnote: the check was expected to fail, but it passed\n");
    return false;
  }
  if (expected.kind == ExpectedFailure::Kind::any ||
      failure->message.find(expected.text) != std::string::npos)
    return true;
  write_check_stderr(
      "\nnote: the check failed, but its failure message does not contain the expected text\n"
      "    failure message: " +
      quoted_text(failure->message) + "\n      expected text: " + quoted_text(expected.text) + "\n");
  return false;
}

}  // namespace

std::shared_ptr<CheckContext> make_check_context(const CheckDescriptor& check, bool capture,
                                                 LateFailureListener* late_failures) {
  return std::make_shared<CheckContext>(check, capture, late_failures);
}

CheckEnd run_check_here(const CheckDescriptor& check, const std::shared_ptr<CheckContext>& context,
                        std::uint64_t thread_number) {
  const auto started = std::chrono::steady_clock::now();
  CheckEnd end;
  end.check = &check;
  {
    const ThreadBinding binding(context, thread_number);
    EarlyEnd early = early_end_of([&] { run_check_body(check.body); });
    // The check has ended for its spawned threads too, also when it failed itself: a
    // failure of theirs from now on is late. The check's own failure comes first.
    std::optional<CheckFailure> spawned = context->take_failure();
    std::optional<CheckFailure> failure = early.failure ? std::move(early.failure) : std::move(spawned);
    if (!early.skip_reason) early.skip_reason = context->take_skip();
    if (!failure && early.skip_reason) {
      end.outcome = Outcome::ignored;
      end.skip_reason = std::move(early.skip_reason);
    } else {
      end.outcome = judge(check, failure) ? Outcome::passed : Outcome::failed;
      if (end.outcome == Outcome::failed && check.expected_failure.kind != ExpectedFailure::Kind::none) {
        end.failure_kind = FailureKind::expected_failure_not_met;
      } else if (end.outcome == Outcome::failed && failure) {
        end.failure_kind = failure->kind;
      }
      if (failure) end.failure_message = std::move(failure->message);
    }
  }
  // A silent check leaves its buffer where it is, to be freed with the context on the
  // harness's thread: freeing it here would be this thread's first call into the allocator,
  // which sets up a per-thread cache (and for a new thread, an arena of its own) for it.
  std::string captured = context->take_own_output();
  if (!captured.empty()) end.captured = std::move(captured);
  end.duration = std::chrono::steady_clock::now() - started;
  return end;
}

Inherited inherit_current_check() { return Inherited{current_context()}; }

void run_inherited(Inherited inherited, void (*call)(void*), void* closure) noexcept {
  const AlternateSignalStack signal_stack;  // near the top of the spawned thread's stack
  if (inherited.context) set_os_thread_name(inherited.context->name());
  const std::shared_ptr<CheckContext> context = inherited.context;
  const ThreadBinding binding(std::move(inherited.context), allocate_thread_number());
  EarlyEnd early = early_end_of([&] { call(closure); });
  if (!early.failure && !early.skip_reason) return;
  if (!context) std::terminate();  // not part of any check: nothing can take the end over
  if (early.failure) {
    context->record_failure(std::move(*early.failure));
  } else {
    context->record_skip(std::move(*early.skip_reason));
  }
}

}  // namespace quorl_test::detail
