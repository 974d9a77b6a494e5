// The harness's run: parse, select, list or run, report, and the exit status; and
// test_main_static(), which runs it on the real process.
#include "harness_main.hpp"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "capture.hpp"
#include "context.hpp"
#include "failure.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "selection.hpp"

namespace quorl_test::detail {
namespace {

// Drives a whole run and turns its outcome into an exit status. run_main checks the table and the
// command line first, then selects, and either lists the selection or runs it between the
// reporter's run_started and run_finished. Bad input, failed output and failed checks all end in
// the same non-zero status. Settings, streams and platform come in as parameters; test_main_static
// supplies the real ones and ends the process only when the status is not 0.
constexpr int failure_status = 101;

// A variable that is set but empty gives an empty string, not nullopt, so callers can tell it from
// an unset one.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Writes a message of the harness. If even that fails there is nobody left to tell; the
// exit status still says that something went wrong.
void tell(const Streams& streams, std::string_view text) {
  try {
    streams.err.write(text);
  } catch (const OutputError&) {
    return;
  }
}

int output_failure(const Streams& streams, const OutputError& error) {
  tell(streams, "error: io error when listing tests: " + error.message() + "\n");
  return failure_status;
}

std::optional<std::string> duplicate_name(std::span<const CheckDescriptor> table) {
  std::set<std::string_view> names;
  for (const CheckDescriptor& check : table) {
    // insert reports false when the name is already present, so the first repeat in table order is
    // the one returned. The set holds views into the table's names and copies only the result.
    if (!names.insert(check.name).second) return std::string(check.name);
  }
  return std::nullopt;
}

// --test-threads, else QUORL_TEST_THREADS, else the CPUs available.
std::expected<std::size_t, std::string> worker_count(const Options& options, const Environment& environment) {
  // The option wins before the environment is read, so a malformed QUORL_TEST_THREADS does no harm
  // when --test-threads is given.
  if (options.test_threads) return *options.test_threads;
  if (environment.test_threads) {
    const auto count = parse_count(*environment.test_threads);
    if (!count) {
      return std::unexpected("the environment setting QUORL_TEST_THREADS is \"" + *environment.test_threads +
                             "\", but it should be a positive integer");
    }
    return *count;
  }
  return default_worker_count();
}

bool capture_wanted(const Options& options, const Environment& environment) {
  if (options.no_capture) return false;
  // Any value except exactly "0" turns capture off, even an empty one.
  return !environment.no_capture || *environment.no_capture == "0";
}

std::unique_ptr<Reporter> make_reporter(ReportFormat format, OutputSink& out, ReportStyle style) {
  // Every format but terse gets the pretty reporter; run_main has already refused json and junit
  // by the time it calls this.
  if (format == ReportFormat::terse) return make_terse_reporter(out, style);
  return make_pretty_reporter(out, style);
}

}  // namespace

Environment Environment::of_process() {
  return Environment{environment_value("QUORL_TEST_THREADS"), environment_value("QUORL_TEST_NOCAPTURE"),
                     environment_value("QUORL_BACKTRACE")};
}

std::size_t default_worker_count() noexcept {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The affinity mask comes first because it counts the CPUs this process may use: pinned to 2 of
  // 16, it gets 2 workers. The call can fail, for instance when the kernel's mask is larger than
  // cpu_set_t, and then the online count serves.
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; the result is at least 1 either way.
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

int run_main(std::span<const std::string_view> arguments, std::span<const CheckDescriptor> table,
             const Environment& environment, const Streams& streams, const Platform& platform) {
  // The selection and the reporter work with pointers into this copy, so it has to live until
  // run_main returns.
  const std::vector<CheckDescriptor> checks(table.begin(), table.end());
  if (const auto name = duplicate_name(checks)) {
    tell(streams, "error: the check table holds the name " + *name + " more than once\n");
    return failure_status;
  }
  const std::string_view program = arguments.empty() ? std::string_view("quorl_test") : arguments.front();
  // subspan(1) on an empty span is undefined, so an empty argument list is passed on as it is.
  const auto command_line = parse_command_line(arguments.empty() ? arguments : arguments.subspan(1));
  if (!command_line) {
    tell(streams, "error: " + command_line.error() + "\n");
    return failure_status;
  }
  try {
    // Help is answered before validate(), so options that conflict with each other don't keep the
    // user from reading it.
    if (command_line->help) {
      streams.out.write(help_text(program));
      return 0;
    }
  } catch (const OutputError& error) {
    return output_failure(streams, error);
  }
  const auto options = validate(*command_line);
  if (!options) {
    tell(streams, "error: " + options.error() + "\n");
    return failure_status;
  }
  if (options->format == ReportFormat::json || options->format == ReportFormat::junit) {
    tell(streams, std::string("error: the ") + (options->format == ReportFormat::json ? "json" : "junit") +
                      " report format is not built yet; use pretty or terse\n");
    return failure_status;
  }
  if (options->logfile) tell(streams, "warning: `--logfile` is deprecated\n");

  const Selection selection = select_checks(checks, *options);
  const bool capture = capture_wanted(*options, environment);
  const bool colour = options->color == ColorChoice::always ||
                      (options->color == ColorChoice::automatic && streams.out_is_terminal && capture);
  const std::unique_ptr<Reporter> reporter =
      make_reporter(options->format, streams.out, ReportStyle{colour, options->show_output});
  // Listing returns before the worker count is worked out, so a bad QUORL_TEST_THREADS stops a run
  // but not a list.
  if (options->list) {
    try {
      reporter->listing(selection.checks);
      return 0;
    } catch (const OutputError& error) {
      return output_failure(streams, error);
    }
  }
  const auto workers = worker_count(*options, environment);
  if (!workers) {
    tell(streams, "error: " + workers.error() + "\n");
    return failure_status;
  }

  // An unset variable is passed on as null, which keeps it distinct from an empty one.
  set_backtrace_mode(
      parse_backtrace_setting(environment.backtrace ? environment.backtrace->c_str() : nullptr));
  claim_main_thread_number();
  const auto started = std::chrono::steady_clock::now();
  try {
    reporter->run_started(RunStart{selection.checks.size(), selection.filtered_out, *workers});
  } catch (const OutputError& error) {
    return output_failure(streams, error);
  }
  RunResult result;
  {
    // The block ends the installation's lifetime right after the run, before any error message or
    // the closing report is written. Without capture the optional stays empty.
    std::optional<CaptureInstallation> installation;
    if (capture) installation.emplace();
    result = run_selection(selection, RunSettings{*workers, capture}, *reporter, platform);
  }
  // An output error takes precedence over a fatal one, and either skips run_finished, so no totals
  // are reported for a broken run.
  if (result.output_error) return output_failure(streams, *result.output_error);
  if (result.fatal_error) {
    tell(streams, "error: " + *result.fatal_error + "\n");
    return failure_status;
  }
  RunEnd totals = result.totals;
  // The run's own totals are completed here with what only this function knows: the number
  // filtered out and the time since just before run_started.
  totals.filtered_out = selection.filtered_out;
  totals.duration = std::chrono::steady_clock::now() - started;
  try {
    reporter->run_finished(totals);
  } catch (const OutputError& error) {
    return output_failure(streams, error);
  }
  return totals.failed == 0 ? 0 : failure_status;
}

}  // namespace quorl_test::detail

namespace quorl_test {

void test_main_static(int argc, char** argv, std::span<const CheckDescriptor> table) {
  // A closed pipe on standard output is an I/O error of the report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments;
  // A negative argc would turn into a huge size when cast, so it reserves nothing.
  arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  // Building a string_view from a null pointer is undefined, hence the empty string in its place.
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  detail::FileSink out(stdout);
  detail::FileSink err(stderr);
  const detail::Streams streams{out, err, isatty(fileno(stdout)) == 1};
  const int status =
      detail::run_main(arguments, table, detail::Environment::of_process(), streams, detail::Platform{});
  // On success control goes back to the caller, which can carry on; only a failure ends the
  // process here.
  if (status == 0) return;
  // Buffered text in both std::cout and the C streams is pushed out before the process ends.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace quorl_test
