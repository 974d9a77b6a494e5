// A run of the harness in two steps. plan() turns the command line, the check table and
// the environment into a complete RunPlan, or the one error that stops the run before
// anything happens; execute() carries the plan out against the output streams and the
// platform and gives the exit status. test_main_static() feeds both from the real
// process; tests and the fuzzer feed them their own inputs.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorl_test/harness.hpp>

#include "quorl_test/cli/environment.hpp"
#include "quorl_test/cli/options.hpp"
#include "quorl_test/cli/selection.hpp"
#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/run/scheduler.hpp"

namespace quorl_test::detail {

inline constexpr int failure_status = 101;

// Everything a run needs, decided before it starts.
struct RunPlan {
  enum class Action { help, list, run };
  Action action = Action::run;
  std::string program;  // as the argument vector names it
  // The caller's table, which `selection` points into. It is not copied, so that a run keeps
  // no second descriptor per check; the table must outlive the plan (the process's table
  // lives until the end, and run_main() holds its caller's for the whole run).
  std::span<const CheckDescriptor> checks;
  Selection selection;
  Options options;
  std::vector<std::string> warnings;  // for standard error, without "warning: "
  bool capture = true;                // also decides whether colour is on
  // Touched before the checks are listed or run; absolute, resolved when planned.
  std::optional<std::string> shard_status_file;
  // Made when the program starts its work and removed when its report is complete, so that
  // a test runner can tell a premature end (_exit() in a check) from a finished one.
  std::optional<std::string> premature_exit_file;
  // What the run itself needs (action run only).
  std::size_t workers = 1;
  std::size_t stack_size = default_stack_size;         // of each check thread
  std::optional<std::chrono::nanoseconds> time_limit;  // of each check
  BacktraceMode backtrace = BacktraceMode::off;
  // Receives the JUnit document of the run; absolute, resolved before any check runs.
  std::optional<std::string> xml_output_file;
  bool fail_fast = false;  // --fail-fast or QUORL_TEST_FAIL_FAST
  bool isolate = false;    // --isolate or QUORL_TEST_ISOLATE: the checks run in runner processes
  // The seed that put `selection` in its shuffled order; none when it is in table order.
  std::optional<std::uint64_t> shuffle_seed;
};

// Why a run cannot start: the message without "error: ", and the warnings found before it.
struct PlanError {
  std::string message;
  std::vector<std::string> warnings;
};

[[nodiscard]] std::expected<RunPlan, PlanError> plan(std::span<const std::string_view> arguments,
                                                     std::span<const CheckDescriptor> table,
                                                     const Environment& environment);

struct Streams {
  OutputSink& out;  // the report
  OutputSink& err;  // error messages and warnings of the harness
  bool out_is_terminal = false;
};

// The exit status: 0 after a passing run, a listing or the help text; 101 otherwise.
[[nodiscard]] int execute(const RunPlan& plan, const Streams& streams, const Platform& platform);

// plan(), then execute(); a plan error is written to `streams.err`, after the warnings
// found before it, with status 101.
[[nodiscard]] int run_main(std::span<const std::string_view> arguments,
                           std::span<const CheckDescriptor> table, const Environment& environment,
                           const Streams& streams, const Platform& platform);

}  // namespace quorl_test::detail
