// Parsing and validation of the harness's command line.
#include "quorl_test/cli/options.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace quorl_test::detail {
namespace {

enum class Takes { nothing, value };

struct OptionSpec {
  std::string_view name;
  Takes takes;
};

constexpr std::array option_specs{
    OptionSpec{"--exact", Takes::nothing},
    OptionSpec{"--skip", Takes::value},
    OptionSpec{"--test-threads", Takes::value},
    OptionSpec{"--no-capture", Takes::nothing},
    OptionSpec{"--nocapture", Takes::nothing},
    OptionSpec{"--show-output", Takes::nothing},
    OptionSpec{"--list", Takes::nothing},
    OptionSpec{"--ignored", Takes::nothing},
    OptionSpec{"--include-ignored", Takes::nothing},
    OptionSpec{"--test", Takes::nothing},
    OptionSpec{"--bench", Takes::nothing},
    OptionSpec{"-q", Takes::nothing},
    OptionSpec{"--quiet", Takes::nothing},
    OptionSpec{"--format", Takes::value},
    OptionSpec{"--color", Takes::value},
    OptionSpec{"--logfile", Takes::value},
    OptionSpec{"-h", Takes::nothing},
    OptionSpec{"--help", Takes::nothing},
};

const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& known : option_specs) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

// Sets a single-valued option; giving one twice is an error rather than a silent choice.
std::optional<std::string> set_once(std::optional<std::string>& slot, std::string_view name,
                                    std::string_view value) {
  if (slot) return "the option " + std::string(name) + " was given more than once";
  slot = std::string(value);
  return std::nullopt;
}

std::optional<std::string> apply_option(CommandLine& line, std::string_view name, std::string_view value) {
  if (name == "--skip") {
    line.skips.emplace_back(value);
    return std::nullopt;
  }
  if (name == "--test-threads") return set_once(line.test_threads, name, value);
  if (name == "--format") return set_once(line.format, name, value);
  if (name == "--color") return set_once(line.color, name, value);
  if (name == "--logfile") return set_once(line.logfile, name, value);
  if (name == "--exact") line.exact = true;
  if (name == "--no-capture" || name == "--nocapture") line.no_capture = true;
  if (name == "--show-output") line.show_output = true;
  if (name == "--list") line.list = true;
  if (name == "--ignored") line.ignored = true;
  if (name == "--include-ignored") line.include_ignored = true;
  if (name == "--test") line.test = true;
  if (name == "--bench") line.bench = true;
  if (name == "-q" || name == "--quiet") line.quiet = true;
  if (name == "-h" || name == "--help") line.help = true;
  return std::nullopt;
}

std::string_view count_reason(CountError error) {
  switch (error) {
    case CountError::empty:
      return "the value is empty";
    case CountError::not_a_number:
      return "not a whole decimal number";
    case CountError::too_large:
      return "the number is too large";
    case CountError::zero:
      return "the number is zero";
  }
  return "invalid value";
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine line;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Free arguments are filters; so is everything after "--", and a lone "-".
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      line.filters.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
    const std::string_view name = argument.substr(0, equals);
    const OptionSpec* known = find_option(name);
    if (known == nullptr) return std::unexpected("unknown option " + std::string(name) + " (see --help)");
    std::string_view value;
    if (known->takes == Takes::value) {
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return std::unexpected("the option " + std::string(name) + " needs an argument");
      }
    } else if (equals != std::string_view::npos) {
      return std::unexpected("the option " + std::string(name) + " takes no argument");
    }
    if (auto error = apply_option(line, name, value)) return std::unexpected(std::move(*error));
  }
  return line;
}

std::expected<std::size_t, CountError> parse_count(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(CountError::empty);
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(CountError::not_a_number);
  }
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error == std::errc::result_out_of_range) return std::unexpected(CountError::too_large);
  if (error != std::errc() || end != text.data() + text.size())
    return std::unexpected(CountError::not_a_number);
  if (count == 0) return std::unexpected(CountError::zero);
  return count;
}

std::expected<Options, std::string> validate(const CommandLine& line) {
  Options options;
  options.filters = line.filters;
  options.skips = line.skips;
  options.exact = line.exact;
  options.list = line.list;
  options.ignored = line.ignored;
  options.include_ignored = line.include_ignored;
  options.run_checks = line.test || !line.bench;
  options.no_capture = line.no_capture;
  options.show_output = line.show_output;
  options.logfile = line.logfile;
  if (line.test_threads) {
    const auto count = parse_count(*line.test_threads);
    if (!count && count.error() == CountError::zero) {
      return std::unexpected(std::string("argument for --test-threads must not be 0"));
    }
    if (!count) {
      return std::unexpected("argument for --test-threads must be a number > 0 (error: " +
                             std::string(count_reason(count.error())) + ")");
    }
    options.test_threads = *count;
  }
  if (line.color) {
    if (*line.color == "auto") {
      options.color = ColorChoice::automatic;
    } else if (*line.color == "always") {
      options.color = ColorChoice::always;
    } else if (*line.color == "never") {
      options.color = ColorChoice::never;
    } else {
      return std::unexpected("argument for --color must be auto, always, or never (was " + *line.color + ")");
    }
  }
  if (line.format) {
    if (*line.format == "pretty") {
      options.format = ReportFormat::pretty;
    } else if (*line.format == "terse") {
      options.format = ReportFormat::terse;
    } else if (*line.format == "json") {
      options.format = ReportFormat::json;
    } else if (*line.format == "junit") {
      options.format = ReportFormat::junit;
    } else {
      return std::unexpected("argument for --format must be pretty, terse, json or junit (was " +
                             *line.format + ")");
    }
  }
  if (line.quiet) options.format = ReportFormat::terse;  // -q wins over --format
  if (line.list && options.format == ReportFormat::junit) {
    return std::unexpected(
        std::string("--list cannot be combined with --format junit; use --format json for a machine-readable "
                    "listing"));
  }
  if (line.ignored && line.include_ignored) {
    return std::unexpected(std::string("the options --include-ignored and --ignored are mutually exclusive"));
  }
  return options;
}

std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text.append(program);
  text.append(
      " [OPTIONS] [FILTERS...]\n"
      "\n"
      "Runs the checks whose names contain at least one of the FILTERS (every check when no\n"
      "filter is given), each on a thread of its own, and reports their outcomes.\n"
      "\n"
      "Options (an option's value may also be given as --option=VALUE; -- ends the options):\n"
      "    --exact             a filter or --skip filter must equal the whole check name\n"
      "    --skip FILTER       do not run checks whose names contain FILTER; repeatable\n"
      "    --test-threads N    run at most N checks at the same time (N > 0)\n"
      "    --no-capture        do not capture output; failure texts go to standard error\n"
      "    --show-output       also show the captured output of checks that passed\n"
      "    --list              list the selected checks instead of running them\n"
      "    --ignored           run only the checks marked ignored\n"
      "    --include-ignored   run the checks marked ignored as well as the others\n"
      "    --test              run checks, not benchmarks (the default)\n"
      "    --bench             run benchmarks instead of checks (this harness has none)\n"
      "    -q, --quiet         one character per check; the same as --format terse\n"
      "    --format FORMAT     report layout: pretty (the default), terse, json (JSON Lines,\n"
      "                        one object per event) or junit (a JUnit XML document)\n"
      "    --color WHEN        colour the outcomes: auto (the default; only on a terminal\n"
      "                        and with capture on), always or never\n"
      "    --logfile PATH      deprecated; accepted and ignored\n"
      "    -h, --help          print this help and run nothing\n"
      "\n"
      "Environment:\n"
      "    QUORL_TEST_THREADS      worker count when --test-threads is not given\n"
      "    QUORL_TEST_NOCAPTURE    capture off when set to anything but 0\n"
      "    QUORL_BACKTRACE         1 or full: show a stack trace with each failure\n"
      "    TEST_TOTAL_SHARDS, TEST_SHARD_INDEX\n"
      "                            run only the checks whose position in the selection\n"
      "                            modulo the total equals the index\n"
      "    TEST_SHARD_STATUS_FILE  touched, to show that sharding is understood\n"
      "    XML_OUTPUT_FILE         also write the JUnit report of the run to this file\n"
      "\n"
      "The exit status is 0 when every selected check passed, 101 otherwise.\n");
  return text;
}

}  // namespace quorl_test::detail
