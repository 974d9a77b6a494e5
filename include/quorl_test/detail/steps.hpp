// Internals behind the step templates and spawn() of <quorl_test/harness.hpp> and
// <quorl_test/assertions.hpp>: the out-of-line functions that end a check, the record of
// the last step that passed, the notes in scope, and the handle that carries a check's
// capture over to the threads it starts. Not part of the public API.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace quorl_test::detail {

// Write the failure text of the calling thread's check (into its capture, or to standard
// error when capture is off) and end the check. Outside a check the exception that ends
// it is not caught and the program terminates.
[[noreturn]] void fail_step(std::string_view message, std::source_location where);
[[noreturn]] void fail_must_succeed(std::string_view rendered_error, std::source_location where);
[[noreturn]] void fail_assert_eq(std::string_view left, std::string_view right, std::source_location where);
// "assertion `EXPRESSION` failed" and the operands on "  left: " and " right: " lines.
[[noreturn]] void fail_comparison(std::string_view expression, std::string_view left, std::string_view right,
                                  std::source_location where);
// "assertion `EXPRESSION` failed", with a " value: " line unless `value` is empty.
[[noreturn]] void fail_expression(std::string_view expression, std::string_view value,
                                  std::source_location where);
[[noreturn]] void fail_near(std::string_view left, std::string_view right, std::string_view tolerance,
                            std::source_location where);
[[noreturn]] void fail_bad_tolerance(std::string_view tolerance, std::source_location where);
// The throw assertions. The two that name what was thrown instead are called inside a catch
// handler and describe the exception being handled; a failing step or a skip thrown by the
// expression itself is passed on unchanged.
[[noreturn]] void fail_threw_nothing(std::string_view expression, std::string_view type,
                                     std::source_location where);
[[noreturn]] void fail_threw_other(std::string_view expression, std::string_view type,
                                   std::source_location where);
[[noreturn]] void fail_threw_without_text(std::string_view expression, std::string_view type,
                                          std::string_view text, std::source_location where);
[[noreturn]] void fail_threw(std::string_view expression, std::source_location where);

// Where the last passing step of the calling thread's check stands (line 0: none yet).
// Every passing step writes it, the only cost a passing step pays for it; an uncaught
// exception's failure text names it.
extern thread_local constinit std::source_location last_passed_step;

inline void step_passed(const std::source_location& where) noexcept { last_passed_step = where; }

// A note in scope on the calling thread (QUORL_TEST_NOTE): the innermost one, which links
// to the one around it. `append` adds the note's text to `out`; it runs only when a step
// fails.
struct NoteFrame {
  void (*append)(const NoteFrame& self, std::string& out);
  const NoteFrame* outer;
};
extern thread_local constinit const NoteFrame* innermost_note;

class CheckContext;  // one running check: its name, capture buffer and failure record

// What a thread started by spawn() takes over from the thread that started it.
struct Inherited {
  std::shared_ptr<CheckContext> context;  // null outside a check
};

[[nodiscard]] Inherited inherit_current_check();

// Runs call(closure) on the calling (new) thread as part of the inherited check: its
// output goes to that check's capture, and a failing step or an exception fails the check
// instead of ending the process.
void run_inherited(Inherited inherited, void (*call)(void*), void* closure) noexcept;

}  // namespace quorl_test::detail
