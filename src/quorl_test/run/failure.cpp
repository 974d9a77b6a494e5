// The failing steps (fail, must_succeed, assert_eq), the failure texts they leave with the
// notes in scope, uncaught-exception texts, and skip().
#include "quorl_test/run/failure.hpp"

#include <atomic>
#include <cstdio>
#include <ranges>
#include <utility>
#include <vector>

#include <quorl_test/harness.hpp>

#include "quorl_test/run/backtrace.hpp"
#include "quorl_test/run/context.hpp"

namespace quorl_test::detail {
namespace {

std::atomic<BacktraceMode> backtrace_mode{BacktraceMode::off};

// Where the stack-trace hint went: nowhere yet (null), straight to an output stream
// (&hint_shown_outside), or into the captured output of the check of that descriptor. A
// runner process of --isolate tells the harness process with each check's report where it
// went, since a report that the harness process drops (the check runs again) does not
// show it.
const char hint_shown_outside = 0;
std::atomic<const void*> hint_place{nullptr};

// Takes the hint for a text that goes into the captured output of the check `captured_for`,
// or, without one, straight to an output stream: false when an earlier text took it.
bool take_hint(const CheckDescriptor* captured_for) noexcept {
  const void* place = captured_for != nullptr ? static_cast<const void*>(captured_for) : &hint_shown_outside;
  const void* nowhere = nullptr;
  return hint_place.compare_exchange_strong(nowhere, place);
}

std::string location_text(const std::source_location& where) {
  std::string location = where.file_name();
  location.push_back(':');
  location.append(std::to_string(where.line()));
  location.push_back(':');
  location.append(std::to_string(where.column()));
  return location;
}

// The lines of the notes in scope on the calling thread, outermost first. A note whose
// text cannot be made says so instead of hiding the failure.
std::string notes_text() {
  std::vector<const NoteFrame*> frames;
  for (const NoteFrame* frame = innermost_note; frame != nullptr; frame = frame->outer)
    frames.push_back(frame);
  std::string text;
  for (const NoteFrame* frame : std::views::reverse(frames)) {
    text.append("\nnote: ");
    try {
      frame->append(*frame, text);
    } catch (...) {
      text.append("<the note's text could not be made>");
    }
  }
  return text;
}

std::string header(std::string_view tail) {
  std::string text = "\nthread '";
  text.append(current_thread_label());
  text.append("' (");
  text.append(std::to_string(current_thread_number()));
  text.append(") ");
  text.append(tail);
  text.append(":\n");
  return text;
}

}  // namespace

thread_local constinit std::source_location last_passed_step{};
thread_local constinit const NoteFrame* innermost_note = nullptr;

BacktraceMode parse_backtrace_setting(const std::optional<std::string>& setting) noexcept {
  if (setting == "1") return BacktraceMode::short_form;
  if (setting == "full") return BacktraceMode::full;
  return BacktraceMode::off;
}

void set_backtrace_mode(BacktraceMode mode) noexcept { backtrace_mode.store(mode); }

void reset_backtrace_hint_for_tests() noexcept { hint_place.store(nullptr); }
HintPlace backtrace_hint_place_for(const CheckDescriptor& check) noexcept {
  const void* place = hint_place.load();
  if (place == &hint_shown_outside) return HintPlace::outside_any_report;
  return place == &check ? HintPlace::in_this_report : HintPlace::not_shown;
}
void give_back_backtrace_hint(const CheckDescriptor& holder) noexcept {
  const void* held = &holder;
  hint_place.compare_exchange_strong(held, nullptr);
}
void mark_backtrace_hint_shown() noexcept { hint_place.store(&hint_shown_outside); }

void write_check_stderr(std::string_view text) {
  // Straight into the capture, not through stderr: a check may have reopened that.
  if (CaptureBuffer* capture = current_capture()) {
    capture->append(text);
    return;
  }
  std::FILE* stream = stderr;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void write_exception_failure(std::string_view description) {
  std::string text = header("failed with an uncaught exception");
  text.append(description);
  if (last_passed_step.line() != 0) {
    text.append("\nthe last step that passed was at ");
    text.append(location_text(last_passed_step));
  } else {
    text.append("\nno step had passed before it");
  }
  text.push_back('\n');
  write_check_stderr(text);
}

namespace {

// The failure itself is touched only on a thread where a step has failed: the first use of
// a thread-local with a destructor registers that destructor, which is the thread's first
// call into the allocator, and no passing check should pay for it. The plain flag is what
// every check looks at. The destructor frees a failure that no check boundary took (a step
// that failed on a thread of std::async, whose exception reached the check through a future).
thread_local bool step_failure_thrown = false;
thread_local std::optional<StepFailure> thrown_step_failure;

[[noreturn]] void fail_with_header(std::string_view tail, std::string_view step_message, FailureKind kind) {
  const std::string message = std::string(step_message) + notes_text();
  std::string text = header(tail);
  text.append(message);
  text.push_back('\n');
  const BacktraceMode mode = backtrace_mode.load();
  if (mode != BacktraceMode::off) {
    text.append(stack_trace_text(mode == BacktraceMode::full));
  } else if (const auto& context = current_context();
             !(context && context->expects_failure()) &&
             take_hint(context && current_capture() != nullptr ? &context->check() : nullptr)) {
    text.append("note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n");
  }
  write_check_stderr(text);
  thrown_step_failure.emplace(message, kind);
  step_failure_thrown = true;
  throw StepFailure(message, kind);
}

}  // namespace

std::optional<StepFailure> take_thrown_step_failure() noexcept {
  if (!step_failure_thrown) return std::nullopt;
  step_failure_thrown = false;
  return std::exchange(thrown_step_failure, std::nullopt);
}

[[noreturn]] void end_with_step_failure(std::string_view message, std::source_location where,
                                        FailureKind kind) {
  fail_with_header("failed at " + location_text(where), message, kind);
}

[[noreturn]] void fail_step(std::string_view message, std::source_location where) {
  end_with_step_failure(message, where, FailureKind::assertion);
}

[[noreturn]] void fail_without_location(std::string_view message) {
  fail_with_header("failed", message, FailureKind::assertion);
}

std::string late_failure_message(std::string_view check, LateThread thread, std::string_view message) {
  const std::string name(check);
  return (thread == LateThread::own ? "the thread that ran the check " + name
                                    : "a thread that the check " + name + " started with spawn") +
         " failed after the check had been reported: " + std::string(message);
}

std::string late_failure_note(std::string_view check, LateThread thread) {
  return "\nnote: the check " + std::string(check) + " had already been reported when " +
         (thread == LateThread::own ? "the thread that ran it" : "a thread it started") +
         " failed; it counts as failed\n";
}

std::string abnormal_failure_text(std::string_view label, std::uint64_t thread_number, std::string_view what,
                                  std::string_view message, std::optional<std::span<void* const>> frames,
                                  const CheckDescriptor* captured_for) {
  std::string text = "\nthread '";
  text.append(label);
  text.append("' (");
  text.append(std::to_string(thread_number));
  text.append(") ");
  text.append(what);
  text.append(":\n");
  text.append(message);
  text.push_back('\n');
  if (!frames) return text;
  const BacktraceMode mode = backtrace_mode.load();
  if (mode != BacktraceMode::off) {
    text.append(stack_trace_text_of(*frames, mode == BacktraceMode::full));
  } else if (take_hint(captured_for)) {
    text.append("note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n");
  }
  return text;
}

[[noreturn]] void fail_must_succeed(std::string_view rendered_error, std::source_location where) {
  std::string message = "a step that had to succeed returned an error: ";
  message.append(rendered_error);
  end_with_step_failure(message, where, FailureKind::must_succeed);
}

[[noreturn]] void fail_assert_eq(std::string_view left, std::string_view right, std::source_location where) {
  std::string message = "assertion `left == right` failed\n  left: ";
  message.append(left);
  message.append("\n right: ");
  message.append(right);
  fail_step(message, where);
}

}  // namespace quorl_test::detail

namespace quorl_test {

[[noreturn]] void fail(std::string_view message, std::source_location where) {
  detail::fail_step(message, where);
}

[[noreturn]] void skip(std::string_view reason) { throw detail::SkipCheck(std::string(reason)); }

}  // namespace quorl_test
