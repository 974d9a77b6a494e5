// The scheduler: starts the selected checks in the given order, each on a new thread, never
// more than the worker count at a time, and hands every event to the reporter from the
// calling (main) thread. Results come back through a queue; no lock is held while a
// check runs. A check that outlives its time limit is reported failed and left running;
// its worker slot goes to the next check.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <quorl_test/harness.hpp>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/report/reporter.hpp"

namespace quorl_test::detail {

class LateFailureListener;

// What the scheduler takes from the system; tests replace parts of it. create_thread is
// called from the harness's thread and from its launcher threads, also side by side.
struct Platform {
  using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  CreateThread create_thread = &pthread_create;
  // Joins a check thread, waiting until the given time of the system clock at most.
  using TimedJoinThread = int (*)(pthread_t, void**, const timespec*);
  TimedJoinThread timed_join_thread = &pthread_timedjoin_np;
  using JoinThread = int (*)(pthread_t, void**);
  JoinThread try_join_thread = &pthread_tryjoin_np;
  // With more than one worker, a check running this long is reported once.
  std::chrono::steady_clock::duration long_running_after = std::chrono::seconds(60);
  // Ends the process once the report is complete while checks that passed their time
  // limit still run: neither their threads nor what they use (capture, the table, static
  // objects) may be taken down under them. A replacement that returns makes the run wait
  // for those threads instead.
  using EndProcess = void (*)(int status);
  EndProcess end_process = [](int status) { std::_Exit(status); };
  // Starts a runner process for --isolate.
  using ForkProcess = pid_t (*)();
  ForkProcess fork_process = &fork;
};

struct RunSettings {
  std::size_t workers = 1;
  bool capture = true;
  bool run_ignored = false;  // whether checks marked ignored run or are reported ignored
  bool fail_fast = false;    // after the first failed check, start no further one
  // The stack size of each check thread; plan() decides it.
  std::size_t stack_size = std::size_t{8} << 20;
  // A check still running this long is reported failed and left running. Checks that run
  // on the harness's own thread (when the system refuses a thread) cannot be timed out.
  std::optional<std::chrono::nanoseconds> time_limit{};
  // The process ends with _exit() right after the run (a runner of --isolate): the run's
  // stacks are left for the process's end to unmap, so that the run's last word is not
  // held up by unmapping them first.
  bool process_ends_after_run = false;
  // The process is ended once a check passes its time limit (a runner of --isolate), with
  // every check still running: the checks that reach their limit within a moment are
  // reported with it, then the reporter is told that the run stops.
  bool stop_at_time_limit = false;
  // Told of each check's first late failure as it comes (a runner of --isolate); it must
  // outlive every thread the checks start with spawn().
  LateFailureListener* late_failures = nullptr;
};

// The threads of checks that passed their time limit and had not ended when the run did,
// with everything of the run's state they still use. Destroying it waits for them.
class StillRunning {
 public:
  struct State;
  StillRunning() noexcept;
  explicit StillRunning(std::unique_ptr<State> state) noexcept;
  StillRunning(StillRunning&&) noexcept;
  StillRunning& operator=(StillRunning&&) noexcept;
  ~StillRunning();
  [[nodiscard]] bool empty() const noexcept { return state_ == nullptr; }

 private:
  std::unique_ptr<State> state_;
};

// Runs `checks`, starting them in this order, reporting every event to `reporter`, whose writes reach
// `report_out`. The totals leave the duration and filtered_out to the caller. The error is a message without
// "error: ": the report could not be written, or a thread could not be created; after it no further check
// starts and no further event is reported, and the checks already running are waited for.
// With fail_fast, the first failed check ends the starting in the same way; the checks
// already running are reported, then each check not started as not run (or ignored).
// Checks left running after their time limit are handed to `still_running` when it is
// given, and waited for before the return when it is not.
[[nodiscard]] std::expected<RunEnd, std::string> run_checks(std::span<const CheckDescriptor* const> checks,
                                                            const RunSettings& settings, Reporter& reporter,
                                                            const OutputSink& report_out,
                                                            const Platform& platform,
                                                            StillRunning* still_running = nullptr);

}  // namespace quorl_test::detail
