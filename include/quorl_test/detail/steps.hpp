// Internals behind the step templates and spawn() of <quorl_test/harness.hpp>: the
// out-of-line functions that end a check and the handle that carries a check's capture
// over to the threads it starts. Not part of the public API.
#pragma once

#include <memory>
#include <source_location>
#include <string_view>

namespace quorl_test::detail {

// Write the failure text of the calling thread's check (into its capture, or to standard
// error when capture is off) and end the check. Outside a check the exception that ends
// it is not caught and the program terminates.
[[noreturn]] void fail_step(std::string_view message, std::source_location where);
[[noreturn]] void fail_must_succeed(std::string_view rendered_error, std::source_location where);
[[noreturn]] void fail_assert_eq(std::string_view left, std::string_view right, std::source_location where);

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
