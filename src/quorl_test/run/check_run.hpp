// Running one check on the calling thread: bind the thread to the check, run the body,
// catch whatever ends it, and judge the outcome against the descriptor's expected-failure
// setting.
#pragma once

#include <cstdint>
#include <memory>

#include <quorl_test/harness.hpp>

#include "quorl_test/report/reporter.hpp"
#include "quorl_test/run/context.hpp"

namespace quorl_test::detail {

// The context of one run of `check`. Made on the harness's thread, so that a check
// thread allocates nothing of its own.
[[nodiscard]] std::shared_ptr<CheckContext> make_check_context(const CheckDescriptor& check, bool capture,
                                                               LateFailureListener* late_failures);

// Runs `check` here. Never throws: a failing step, any exception and a failure on a
// thread the check started all end in a failed (or expectedly failed) outcome.
[[nodiscard]] CheckEnd run_check_here(const CheckDescriptor& check,
                                      const std::shared_ptr<CheckContext>& context,
                                      std::uint64_t thread_number);

}  // namespace quorl_test::detail
