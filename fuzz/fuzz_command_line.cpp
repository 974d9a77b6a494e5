// Fuzzes the harness's command line. The input is an argument vector without the program
// name, its arguments separated by NUL bytes. The parser and the validation never crash;
// a parsed command line gives itself back when written out again in a canonical form; and
// the whole run on an empty check table ends only through its documented statuses, with
// "error: " messages on failure and nothing but warnings otherwise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <quorl_test/harness.hpp>

#include "quorl_test/cli/number.hpp"
#include "quorl_test/cli/options.hpp"
#include "quorl_test/session.hpp"

namespace {

using quorl_test::detail::CommandLine;

[[noreturn]] void violated() { std::abort(); }

void require(bool condition) {
  if (!condition) violated();
}

std::vector<std::string_view> split_arguments(std::string_view input) {
  std::vector<std::string_view> arguments;
  if (input.empty()) return arguments;
  for (;;) {
    const std::size_t end = input.find('\0');
    arguments.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return arguments;
    input.remove_prefix(end + 1);
  }
}

bool contains(const std::vector<std::string_view>& arguments, std::string_view value) {
  for (const std::string_view argument : arguments) {
    if (argument == value) return true;
  }
  return false;
}

void check_parsed(const std::vector<std::string_view>& arguments, const CommandLine& line) {
  require(line.filters.size() + line.skips.size() <= arguments.size());
  for (const std::string& filter : line.filters) require(contains(arguments, filter));
  for (const std::string& skip : line.skips)
    require(contains(arguments, skip) || contains(arguments, "--skip=" + skip));

  const std::vector<std::string> written = quorl_test::detail::canonical_arguments(line);
  const std::vector<std::string_view> views(written.begin(), written.end());
  const auto again = quorl_test::detail::parse_command_line(views);
  require(again.has_value() && *again == line);

  const auto options = quorl_test::detail::validate(line);
  if (!options) {
    require(!options.error().empty());
    return;
  }
  if (line.test_threads) require(*line.test_threads > 0);
  if (line.quiet) require(options->format == quorl_test::detail::ReportFormat::terse);
}

// A worker count is accepted exactly when it is a decimal number without sign or spaces
// that is not zero, and then it is that number.
void check_count(std::string_view text) {
  const auto count = quorl_test::detail::parse_count(text);
  if (!count) return;
  require(*count > 0);
  std::string_view digits = text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  require(std::to_string(*count) == digits);
}

// The whole run on an empty table: no check runs, so the outcome depends on the command
// line alone.
void check_run(const std::vector<std::string_view>& arguments,
               const std::expected<CommandLine, std::string>& line) {
  std::vector<std::string_view> with_program{"prog"};
  with_program.insert(with_program.end(), arguments.begin(), arguments.end());
  quorl_test::detail::StringSink out;
  quorl_test::detail::StringSink err;
  const int status = quorl_test::detail::run_main(with_program, {}, quorl_test::detail::Environment{},
                                                  quorl_test::detail::Streams{out, err, false},
                                                  quorl_test::detail::Platform{});
  require(status == 0 || status == 101);
  if (!line) {
    require(status == 101 && out.text.empty() && err.text == "error: " + line.error() + "\n");
    return;
  }
  if (line->help) {
    require(status == 0 && out.text.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n"));
    return;
  }
  if (status == 101) {
    require(err.text.starts_with("error: ") && err.text.ends_with("\n"));
    return;
  }
  // A successful run leaves nothing on standard error but warnings and the seed of a
  // shuffled run.
  for (std::string_view rest = err.text; !rest.empty();) {
    require(rest.starts_with("warning: ") || rest.starts_with("shuffle seed: "));
    const std::size_t end = rest.find('\n');
    require(end != std::string_view::npos);
    rest.remove_prefix(end + 1);
  }
  const auto options = quorl_test::detail::validate(*line);
  require(options.has_value());
  if (options->format == quorl_test::detail::ReportFormat::pretty && !options->list) {
    require(out.text.starts_with("\nrunning 0 tests\n") && out.text.ends_with("s\n\n"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> arguments =
      split_arguments(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string_view argument : arguments) check_count(argument);
  const auto line = quorl_test::detail::parse_command_line(arguments);
  if (line) {
    check_parsed(arguments, *line);
  } else {
    require(!line.error().empty());
  }
  check_run(arguments, line);
  return 0;
}
