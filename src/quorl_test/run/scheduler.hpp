// The scheduler: starts the selected checks in the given order, each on a new thread, never
// more than the worker count at a time, and hands every event to the reporter from the
// calling (main) thread. Results come back through a queue; no lock is held while a
// check runs.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include <quorl_test/harness.hpp>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/report/reporter.hpp"

namespace quorl_test::detail {

// What the scheduler takes from the system; tests replace parts of it.
struct Platform {
  using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  CreateThread create_thread = &pthread_create;
  using JoinThread = int (*)(pthread_t, void**);
  JoinThread join_thread = &pthread_join;
  JoinThread try_join_thread = &pthread_tryjoin_np;
  // With more than one worker, a check running this long is reported once.
  std::chrono::steady_clock::duration long_running_after = std::chrono::seconds(60);
};

struct RunSettings {
  std::size_t workers = 1;
  bool capture = true;
  bool run_ignored = false;  // whether checks marked ignored run or are reported ignored
  bool fail_fast = false;    // after the first failed check, start no further one
  // The stack size of each check thread; plan() decides it.
  std::size_t stack_size = std::size_t{8} << 20;
};

// Runs `checks`, starting them in this order, reporting every event to `reporter`, whose writes reach
// `report_out`. The totals leave the duration and filtered_out to the caller. The error is a message without
// "error: ": the report could not be written, or a thread could not be created; after it no further check
// starts and no further event is reported, and the checks already running are waited for.
// With fail_fast, the first failed check ends the starting in the same way; the checks
// already running are reported, then each check not started as not run (or ignored).
[[nodiscard]] std::expected<RunEnd, std::string> run_checks(std::span<const CheckDescriptor* const> checks,
                                                            const RunSettings& settings, Reporter& reporter,
                                                            const OutputSink& report_out,
                                                            const Platform& platform);

}  // namespace quorl_test::detail
