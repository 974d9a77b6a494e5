// Running one check on the calling thread: bind the thread to the check, run the body,
// catch whatever ends it, and judge the outcome against the descriptor's expected-failure
// setting.
#pragma once

#include <cstdint>

#include <quorl_test/harness.hpp>

#include "reporter.hpp"

namespace quorl_test::detail {

// Runs `check` here. Never throws: a failing step, any exception and a failure on a
// thread the check started all end in a failed (or expectedly failed) outcome.
[[nodiscard]] CheckEnd run_check_here(const CheckDescriptor& check, bool capture,
                                      std::uint64_t thread_number);

}  // namespace quorl_test::detail
