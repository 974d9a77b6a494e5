// Planning a run and carrying the plan out; test_main_static(), which does both for the
// real process.
#include "quorl_test/session.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "quorl_test/cli/sharding.hpp"
#include "quorl_test/cli/shuffle.hpp"
#include "quorl_test/io/report_files.hpp"
#include "quorl_test/isolate/interrupt_watch.hpp"
#include "quorl_test/isolate/runner.hpp"
#include "quorl_test/isolate/supervisor.hpp"
#include "quorl_test/report/reporters.hpp"
#include "quorl_test/run/abnormal_end.hpp"
#include "quorl_test/run/capture.hpp"
#include "quorl_test/run/context.hpp"

namespace quorl_test::detail {
namespace {

std::expected<void, std::string> check_unique_names(std::span<const CheckDescriptor> table) {
  const auto repeated = [&]() -> const CheckDescriptor* {
    // Tables come sorted by name: then a repeated name stands next to itself.
    if (std::ranges::is_sorted(table, {}, &CheckDescriptor::name)) {
      const auto found = std::ranges::adjacent_find(table, {}, &CheckDescriptor::name);
      return found != table.end() ? &*found : nullptr;
    }
    std::set<std::string_view> names;
    for (const CheckDescriptor& check : table) {
      if (!names.insert(check.name).second) return &check;
    }
    return nullptr;
  }();
  if (repeated == nullptr) return {};
  return std::unexpected("the check table holds the name " + std::string(repeated->name) + " more than once");
}

std::string xml_output_error(const std::string& path, const std::string& reason) {
  return "cannot write the JUnit report to XML_OUTPUT_FILE \"" + path + "\": " + reason;
}

std::string shard_status_error(const std::string& path, const std::string& reason) {
  return "cannot touch the shard status file TEST_SHARD_STATUS_FILE \"" + path + "\": " + reason;
}

// Every check has a body.
std::expected<void, std::string> check_bodies(std::span<const CheckDescriptor> table) {
  const auto missing = std::ranges::find(table, nullptr, &CheckDescriptor::body);
  if (missing == table.end()) return {};
  return std::unexpected("the check " + std::string(missing->name) + " in the check table has no body");
}

// --test-threads, else QUORL_TEST_THREADS, else the CPUs available.
std::expected<std::size_t, std::string> worker_count(const Options& options, const Environment& environment) {
  if (options.test_threads) return *options.test_threads;
  const auto setting = worker_setting(environment);
  if (!setting) return std::unexpected(setting.error());
  return setting->value_or(environment.available_cpus);
}

// The selection after the filters and, when the environment asks for it, the shard.
std::expected<Selection, std::string> sharded_selection(std::span<const CheckDescriptor> checks,
                                                        const Options& options,
                                                        const Environment& environment) {
  const auto shard = parse_shard(environment.total_shards, environment.shard_index);
  if (!shard) return std::unexpected(shard.error());
  Selection selection = select_checks(checks, options);
  if (const std::optional<Shard>& split = *shard; split.has_value()) keep_shard(selection, *split);
  return selection;
}

// The seed of a shuffled run: --shuffle-seed, else QUORL_TEST_SHUFFLE_SEED, else a fresh
// one; none when the run is not shuffled.
std::expected<std::optional<std::uint64_t>, std::string> shuffle_seed(const Options& options,
                                                                      const Environment& environment) {
  if (options.shuffle_seed) return options.shuffle_seed;
  const auto setting = shuffle_seed_setting(environment);
  if (!setting) return std::unexpected(setting.error());
  if (*setting) return *setting;
  if (options.shuffle) return std::optional<std::uint64_t>(environment.fresh_seed);
  return std::optional<std::uint64_t>();
}

// What the run adds to the plan of a listing: workers, fail-fast, isolation, the order, stack size,
// stack traces, report file.
std::expected<void, std::string> plan_run(RunPlan& plan, const Environment& environment) {
  const auto workers = worker_count(plan.options, environment);
  if (!workers) return std::unexpected(workers.error());
  plan.workers = *workers;
  const auto fail_fast = fail_fast_setting(environment);
  if (!plan.options.fail_fast && !fail_fast) return std::unexpected(fail_fast.error());
  plan.fail_fast = plan.options.fail_fast || *fail_fast;
  const auto isolate = isolate_setting(environment);
  if (!plan.options.isolate && !isolate) return std::unexpected(isolate.error());
  plan.isolate = plan.options.isolate || *isolate;
  const auto seed = shuffle_seed(plan.options, environment);
  if (!seed) return std::unexpected(seed.error());
  plan.shuffle_seed = *seed;
  // After the shard is taken, so that the shards stay disjoint.
  if (plan.shuffle_seed) shuffle_checks(plan.selection.checks, *plan.shuffle_seed);
  const auto stack_size = stack_size_setting(environment);
  if (!stack_size) return std::unexpected(stack_size.error());
  plan.stack_size = *stack_size;
  // --time-limit, else QUORL_TEST_TIME_LIMIT, else none.
  if (plan.options.time_limit) {
    plan.time_limit = plan.options.time_limit;
  } else {
    const auto limit = time_limit_setting(environment);
    if (!limit) return std::unexpected(limit.error());
    plan.time_limit = *limit;
  }
  plan.backtrace = parse_backtrace_setting(environment.backtrace);
  if (environment.xml_output_file) {
    const std::string& path = *environment.xml_output_file;
    if (auto usable = check_file_destination(path); !usable) {
      return std::unexpected(xml_output_error(path, usable.error()));
    }
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected(xml_output_error(path, absolute.error()));
    plan.xml_output_file = std::move(*absolute);
  }
  return {};
}

// The program's name without its directories: the name of the JUnit test suite.
std::string_view program_name(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// Writes an error of the harness and gives the failure status. If even that write fails
// there is nobody left to tell; the status still says that something went wrong.
int refuse(const Streams& streams, std::string_view message) {
  streams.err.write("error: " + std::string(message) + "\n");
  return failure_status;
}

void warn(const Streams& streams, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) streams.err.write("warning: " + warning + "\n");
}

// 0 when everything written to the report arrived; else the error is told and the
// status is the failure status.
int status_after_report(const Streams& streams) {
  const auto& written = streams.out.status();
  if (written) return 0;
  return refuse(streams, report_write_error(written.error()));
}

std::unique_ptr<Reporter> make_reporter(const RunPlan& plan, const Streams& streams) {
  const bool colour =
      plan.options.colour == ColourChoice::always ||
      (plan.options.colour == ColourChoice::automatic && streams.out_is_terminal && plan.capture);
  const ReportStyle style{colour, plan.options.show_output, plan.options.report_time};
  switch (plan.options.format) {
    case ReportFormat::pretty:
      break;
    case ReportFormat::terse:
      return make_terse_reporter(streams.out, style);
    case ReportFormat::json:
      return make_json_reporter(streams.out, style);
    case ReportFormat::junit:
      return make_junit_reporter(streams.out, style, program_name(plan.program), &streams.err);
  }
  return make_pretty_reporter(streams.out, style);
}

// XML_OUTPUT_FILE: a JUnit report of the same run beside the report on standard output,
// kept in memory and written to the file when the run has ended.
class XmlOutput {
 public:
  XmlOutput(std::string path, Reporter& report, bool show_output, std::string_view suite)
      : path_(std::move(path)),
        junit_(make_junit_reporter(text_, ReportStyle{false, show_output}, suite, nullptr)),
        both_(make_tee_reporter(report, *junit_)) {}
  XmlOutput(const XmlOutput&) = delete;
  XmlOutput& operator=(const XmlOutput&) = delete;

  [[nodiscard]] Reporter& reporter() { return *both_; }
  [[nodiscard]] std::expected<void, std::string> write() const {
    auto written = replace_file(path_, text_.text);
    if (!written) return std::unexpected(xml_output_error(path_, written.error()));
    return {};
  }

 private:
  std::string path_;
  StringSink text_;
  std::unique_ptr<Reporter> junit_;
  std::unique_ptr<Reporter> both_;
};

// What a run leaves for the end of the process: checks left running after their time limit
// keep the capture installed and everything else they use until the report is complete,
// and then the process ends without them. The threads go first, then the capture. An
// isolated run's interrupt handlers stay until the report is complete too.
struct RunLeftovers {
  std::optional<InterruptWatch> interrupts;
  std::unique_ptr<CaptureInstallation> installation;
  StillRunning still_running;
  // The last runner of an isolated run, which had ended its run when the report went on:
  // reaped once the report is complete, so that the program is left with no child it did
  // not start.
  EndingRunner runner_to_reap;
  // Keeps the runners waited for until the last one has been reaped.
  std::optional<RunnersWaitedFor> runners_waited_for;
};

// Everything of the run but the end of the process for checks left running.
int report_run(const RunPlan& plan, Reporter& reporter, const Streams& streams, const Platform& platform,
               RunLeftovers& left) {
  std::optional<XmlOutput> xml;
  if (plan.xml_output_file) {
    xml.emplace(*plan.xml_output_file, reporter, plan.options.show_output, program_name(plan.program));
  }
  Reporter& report = xml ? xml->reporter() : reporter;

  // With --isolate the checks run in runner processes, which set all this up for themselves.
  std::optional<AbnormalEndWatch> watch;
  if (!plan.isolate) {
    set_backtrace_mode(plan.backtrace);
    claim_main_thread_number();
    // Crashes, exits and interrupts during the run, until its report is complete.
    watch.emplace(plan.backtrace != BacktraceMode::off);
  } else {
    // Interrupts during the run and its report; execute() ends the process by the first.
    left.interrupts.emplace();
    left.runners_waited_for.emplace();
  }
  const auto started = std::chrono::steady_clock::now();
  report.run_started(
      RunStart{plan.selection.checks.size(), plan.selection.filtered_out, plan.workers, plan.shuffle_seed});
  if (const int status = status_after_report(streams); status != 0) return status;
  const RunSettings settings{plan.workers,   plan.capture,    plan.selection.run_ignored,
                             plan.fail_fast, plan.stack_size, plan.time_limit};
  std::expected<RunEnd, std::string> totals;
  if (plan.isolate) {
    totals = run_isolated(plan.selection.checks, settings, plan.backtrace, report, streams.out, streams.err,
                          platform, *left.interrupts, left.runner_to_reap);
  } else {
    if (plan.capture) left.installation = std::make_unique<CaptureInstallation>();
    totals = run_checks(plan.selection.checks, settings, report, streams.out, platform, &left.still_running);
  }
  if (abnormal_end()) {
    // After an abnormal end, check threads may still be writing through the capture.
    const CaptureInstallation* left_in_place = left.installation.release();
    (void)left_in_place;
  } else if (left.still_running.empty()) {
    left.installation.reset();
  }
  if (!totals) return refuse(streams, totals.error());
  totals->filtered_out = plan.selection.filtered_out;
  totals->duration = std::chrono::steady_clock::now() - started;
  report.run_finished(*totals);
  report_progress();
  if (const int status = status_after_report(streams); status != 0) return status;
  if (xml) {
    if (auto written = xml->write(); !written) return refuse(streams, written.error());
  }
  return run_passed(*totals) ? 0 : failure_status;
}

}  // namespace

std::expected<RunPlan, PlanError> plan(std::span<const std::string_view> arguments,
                                       std::span<const CheckDescriptor> table,
                                       const Environment& environment) {
  RunPlan planned;
  planned.checks = table;
  if (auto unique = check_unique_names(planned.checks); !unique)
    return std::unexpected(PlanError{unique.error(), {}});
  if (auto bodies = check_bodies(planned.checks); !bodies)
    return std::unexpected(PlanError{bodies.error(), {}});
  planned.program = arguments.empty() ? std::string("quorl_test") : std::string(arguments.front());
  const auto command_line = parse_command_line(arguments.empty() ? arguments : arguments.subspan(1));
  if (!command_line) return std::unexpected(PlanError{command_line.error(), {}});
  if (command_line->help) {
    planned.action = RunPlan::Action::help;
    return planned;
  }
  auto options = validate(*command_line);
  if (!options) return std::unexpected(PlanError{options.error(), {}});
  planned.options = std::move(*options);
  if (planned.options.logfile) planned.warnings.emplace_back("`--logfile` is deprecated");

  auto selection = sharded_selection(planned.checks, planned.options, environment);
  if (!selection) return std::unexpected(PlanError{selection.error(), planned.warnings});
  planned.selection = std::move(*selection);
  if (const std::optional<std::string>& status = environment.shard_status_file; status.has_value()) {
    auto absolute = absolute_path(*status);
    if (!absolute)
      return std::unexpected(PlanError{shard_status_error(*status, absolute.error()), planned.warnings});
    planned.shard_status_file = std::move(*absolute);
  }
  if (const std::optional<std::string>& premature = environment.premature_exit_file; premature.has_value()) {
    auto absolute = absolute_path(*premature);
    // Relative to the directory at the start when that can be found, else as given.
    if (absolute) {
      planned.premature_exit_file = std::move(*absolute);
    } else {
      planned.premature_exit_file = *premature;
    }
  }
  planned.capture = !planned.options.no_capture && capture_setting(environment);
  if (planned.options.list) {
    planned.action = RunPlan::Action::list;
    return planned;
  }
  if (auto run = plan_run(planned, environment); !run) {
    return std::unexpected(PlanError{run.error(), planned.warnings});
  }
  return planned;
}

namespace {

// The work of execute() between the premature-exit file's making and its removal.
int carry_out(const RunPlan& plan, const Streams& streams, const Platform& platform, RunLeftovers& left) {
  if (plan.action == RunPlan::Action::help) {
    streams.out.write(help_text(plan.program));
    return status_after_report(streams);
  }
  warn(streams, plan.warnings);
  if (plan.shard_status_file) {
    // Tells the test runner that this program understands its sharding settings.
    if (auto touched = touch_file(*plan.shard_status_file); !touched) {
      return refuse(streams, shard_status_error(*plan.shard_status_file, touched.error()));
    }
  }
  const std::unique_ptr<Reporter> reporter = make_reporter(plan, streams);
  if (plan.action == RunPlan::Action::list) {
    reporter->listing(plan.selection.checks);
    return status_after_report(streams);
  }
  // On standard error, so that the json and junit reports stay whole documents; the seed
  // is in those reports too.
  if (plan.shuffle_seed) streams.err.write("shuffle seed: " + std::to_string(*plan.shuffle_seed) + "\n");
  return report_run(plan, *reporter, streams, platform, left);
}

}  // namespace

int execute(const RunPlan& plan, const Streams& streams, const Platform& platform) {
  if (plan.premature_exit_file) {
    if (auto touched = touch_file(*plan.premature_exit_file); !touched) {
      return refuse(streams, "cannot create the premature-exit file TEST_PREMATURE_EXIT_FILE \"" +
                                 *plan.premature_exit_file + "\": " + touched.error());
    }
  }
  RunLeftovers left;
  int status = carry_out(plan, streams, platform, left);
  finish_ending_runner(left.runner_to_reap);
  left.runners_waited_for.reset();
  if (plan.premature_exit_file) {
    if (auto removed = remove_file(*plan.premature_exit_file); !removed) {
      status = refuse(streams, "cannot remove the premature-exit file TEST_PREMATURE_EXIT_FILE \"" +
                                   *plan.premature_exit_file + "\": " + removed.error());
    }
  }
  // A crash, an exit or an interrupt ends the process the way it began, now that the
  // report is complete.
  if (const std::optional<AbnormalEnd> end = abnormal_end()) end_after_report(*end, failure_status);
  if (const int signal = left.interrupts ? left.interrupts->stop() : 0; signal != 0) {
    AbnormalEnd interrupted;
    interrupted.kind = AbnormalKind::interrupt;
    interrupted.signal = signal;
    end_after_report(interrupted, failure_status);
  }
  // Checks left running after their time limit are not waited for.
  if (!left.still_running.empty()) platform.end_process(status);
  return status;
}

int run_main(std::span<const std::string_view> arguments, std::span<const CheckDescriptor> table,
             const Environment& environment, const Streams& streams, const Platform& platform) {
  const auto planned = plan(arguments, table, environment);
  if (!planned) {
    warn(streams, planned.error().warnings);
    return refuse(streams, planned.error().message);
  }
  return execute(*planned, streams, platform);
}

}  // namespace quorl_test::detail

namespace quorl_test {

namespace {

// Set while a call of test_main_static() runs: the run owns the process's standard streams,
// its signal dispositions and the harness's process-wide state, so a second call meanwhile
// (from a check, or from another thread) is refused instead of corrupting the first.
std::atomic<bool> main_running{false};

constexpr std::string_view second_call_message =
    "test_main_static was called while another call of it is still running; call it once, from "
    "the main thread";

// A second call while one runs: from a check (or a thread it spawned) it fails that check,
// which the first run then reports; from any other thread the process ends at once with
// the failure status, since it cannot return and must not run the exit handlers while the
// first run's threads go on.
[[noreturn]] void refuse_second_call() {
  if (detail::current_context()) detail::fail_without_location(second_call_message);
  detail::FileSink err(stderr, detail::AfterFailure::retry);
  err.write("error: " + std::string(second_call_message) + "\n");
  std::_Exit(detail::failure_status);
}

}  // namespace

void test_main_static(int argc, char** argv, std::span<const CheckDescriptor> table) {
  if (main_running.exchange(true)) refuse_second_call();
  // A closed pipe on standard output is an I/O error of the report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments;
  arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  detail::FileSink out(stdout);
  detail::FileSink err(stderr, detail::AfterFailure::retry);
  const detail::Streams streams{out, err, isatty(fileno(stdout)) == 1};
  const int status =
      detail::run_main(arguments, table, detail::Environment::of_process(), streams, detail::Platform{});
  // A thread started with spawn() that failed after the report was complete fails the run.
  if (status == 0 && !detail::close_late_failures()) {
    main_running = false;
    return;
  }
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status == 0 ? detail::failure_status : status);
}

}  // namespace quorl_test
