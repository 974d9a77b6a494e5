// The harness's run: parse, select, list or run, report, and the exit status; and
// test_main_static(), which runs it on the real process.
#include "quorl_test/session.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "quorl_test/run/capture.hpp"
#include "quorl_test/run/context.hpp"
#include "quorl_test/run/failure.hpp"
#include "quorl_test/cli/options.hpp"
#include "quorl_test/io/report_files.hpp"
#include "quorl_test/report/reporters.hpp"
#include "quorl_test/report/reporter.hpp"
#include "quorl_test/cli/selection.hpp"
#include "quorl_test/cli/sharding.hpp"

namespace quorl_test::detail {
namespace {

constexpr int failure_status = 101;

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
  // Tables come sorted by name: then a repeated name stands next to itself.
  if (std::ranges::is_sorted(table, {}, &CheckDescriptor::name)) {
    const auto repeated = std::ranges::adjacent_find(table, {}, &CheckDescriptor::name);
    if (repeated == table.end()) return std::nullopt;
    return std::string(repeated->name);
  }
  std::set<std::string_view> names;
  for (const CheckDescriptor& check : table) {
    if (!names.insert(check.name).second) return std::string(check.name);
  }
  return std::nullopt;
}

// --test-threads, else QUORL_TEST_THREADS, else the CPUs available.
std::expected<std::size_t, std::string> worker_count(const Options& options, const Environment& environment) {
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
  return !environment.no_capture || *environment.no_capture == "0";
}

// The program's name without its directories: the name of the JUnit test suite.
std::string_view program_name(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

std::unique_ptr<Reporter> make_reporter(ReportFormat format, const Streams& streams, ReportStyle style,
                                        std::string_view program) {
  switch (format) {
    case ReportFormat::pretty:
      break;
    case ReportFormat::terse:
      return make_terse_reporter(streams.out, style);
    case ReportFormat::json:
      return make_json_reporter(streams.out, style);
    case ReportFormat::junit:
      return make_junit_reporter(streams.out, style, program_name(program), &streams.err);
  }
  return make_pretty_reporter(streams.out, style);
}

std::string xml_output_error(const std::string& path, const std::string& reason) {
  return "error: cannot write the JUnit report to XML_OUTPUT_FILE \"" + path + "\": " + reason + "\n";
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
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::optional<std::string> write() const { return replace_file(path_, text_.text); }

 private:
  std::string path_;
  StringSink text_;
  std::unique_ptr<Reporter> junit_;
  std::unique_ptr<Reporter> both_;
};

// The selection after the filters and, when the environment asks for it, the shard; the
// shard status file is touched whenever it is named.
std::expected<Selection, std::string> sharded_selection(std::span<const CheckDescriptor> checks,
                                                        const Options& options,
                                                        const Environment& environment) {
  const auto parsed = parse_shard(environment.total_shards, environment.shard_index);
  if (!parsed) return std::unexpected(parsed.error());
  const std::optional<Shard> shard = *parsed;
  if (environment.shard_status_file) {
    if (auto problem = touch_file(*environment.shard_status_file)) {
      return std::unexpected("cannot touch the shard status file TEST_SHARD_STATUS_FILE \"" +
                             *environment.shard_status_file + "\": " + *problem);
    }
  }
  Selection selection = select_checks(checks, options);
  if (shard) keep_shard(selection, *shard);
  return selection;
}

}  // namespace

Environment Environment::of_process() {
  return Environment{environment_value("QUORL_TEST_THREADS"), environment_value("QUORL_TEST_NOCAPTURE"),
                     environment_value("QUORL_BACKTRACE"),    environment_value("TEST_TOTAL_SHARDS"),
                     environment_value("TEST_SHARD_INDEX"),   environment_value("TEST_SHARD_STATUS_FILE"),
                     environment_value("XML_OUTPUT_FILE")};
}

std::size_t default_worker_count() noexcept {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

int run_main(std::span<const std::string_view> arguments, std::span<const CheckDescriptor> table,
             const Environment& environment, const Streams& streams, const Platform& platform) {
  const std::vector<CheckDescriptor> checks(table.begin(), table.end());
  if (const auto name = duplicate_name(checks)) {
    tell(streams, "error: the check table holds the name " + *name + " more than once\n");
    return failure_status;
  }
  const std::string_view program = arguments.empty() ? std::string_view("quorl_test") : arguments.front();
  const auto command_line = parse_command_line(arguments.empty() ? arguments : arguments.subspan(1));
  if (!command_line) {
    tell(streams, "error: " + command_line.error() + "\n");
    return failure_status;
  }
  try {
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
  if (options->logfile) tell(streams, "warning: `--logfile` is deprecated\n");

  const auto sharded = sharded_selection(checks, *options, environment);
  if (!sharded) {
    tell(streams, "error: " + sharded.error() + "\n");
    return failure_status;
  }
  const Selection& selection = *sharded;
  const bool capture = capture_wanted(*options, environment);
  const bool colour = options->color == ColorChoice::always ||
                      (options->color == ColorChoice::automatic && streams.out_is_terminal && capture);
  const ReportStyle style{colour, options->show_output};
  const std::unique_ptr<Reporter> reporter = make_reporter(options->format, streams, style, program);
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
  std::optional<XmlOutput> xml;
  if (environment.xml_output_file) {
    if (auto problem = file_destination_problem(*environment.xml_output_file)) {
      tell(streams, xml_output_error(*environment.xml_output_file, *problem));
      return failure_status;
    }
    xml.emplace(*environment.xml_output_file, *reporter, options->show_output, program_name(program));
  }
  Reporter& report = xml ? xml->reporter() : *reporter;

  set_backtrace_mode(
      parse_backtrace_setting(environment.backtrace ? environment.backtrace->c_str() : nullptr));
  claim_main_thread_number();
  const auto started = std::chrono::steady_clock::now();
  try {
    report.run_started(RunStart{selection.checks.size(), selection.filtered_out, *workers});
  } catch (const OutputError& error) {
    return output_failure(streams, error);
  }
  RunResult result;
  {
    std::optional<CaptureInstallation> installation;
    if (capture) installation.emplace();
    result = run_selection(selection, RunSettings{*workers, capture}, report, platform);
  }
  if (result.output_error) return output_failure(streams, *result.output_error);
  if (result.fatal_error) {
    tell(streams, "error: " + *result.fatal_error + "\n");
    return failure_status;
  }
  RunEnd totals = result.totals;
  totals.filtered_out = selection.filtered_out;
  totals.duration = std::chrono::steady_clock::now() - started;
  try {
    report.run_finished(totals);
  } catch (const OutputError& error) {
    return output_failure(streams, error);
  }
  if (xml) {
    if (auto problem = xml->write()) {
      tell(streams, xml_output_error(xml->path(), *problem));
      return failure_status;
    }
  }
  return totals.failed == 0 ? 0 : failure_status;
}

}  // namespace quorl_test::detail

namespace quorl_test {

void test_main_static(int argc, char** argv, std::span<const CheckDescriptor> table) {
  // A closed pipe on standard output is an I/O error of the report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments;
  arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  detail::FileSink out(stdout);
  detail::FileSink err(stderr);
  const detail::Streams streams{out, err, isatty(fileno(stdout)) == 1};
  const int status =
      detail::run_main(arguments, table, detail::Environment::of_process(), streams, detail::Platform{});
  if (status == 0) return;
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace quorl_test
