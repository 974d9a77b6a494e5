// What a second process costs a run: one fork whose child ends at once (the least any
// isolation by fork pays), and the whole ordinary run moved into one forked child, its
// report written by the child itself, while the parent only waits for its verdict.
#pragma once

#include <functional>

namespace harness_bench {

// Runs `run` in a forked child and returns the status the run ends with: 0 as soon as the
// child says the run passed (without waiting for the kernel to tear the child down, as an
// isolated run does not wait for its last runner), else the child's own status. `run`
// returns only after a passing run; any other run ends the child itself.
int run_in_forked_child(const std::function<void()>& run);

// Forks a child that says so at once and ends, and waits for its word (not for its end, as
// an isolated run does not wait for its last runner): what one more process costs before
// it does anything. False, with a message on standard error, when that fails.
bool fork_a_child_that_ends_at_once();

}  // namespace harness_bench
