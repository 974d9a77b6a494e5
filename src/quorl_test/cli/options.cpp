// The table of the harness's options, and the parser, validation, canonical form and help
// text derived from it. Adding an option is one row here plus its effect.
#include "quorl_test/cli/options.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quorl_test/cli/number.hpp"
#include "quorl_test/cli/seconds.hpp"

namespace quorl_test::detail {
namespace {

// A value accepted, or the message that refuses it.
using ValueCheck = std::expected<void, std::string>;

// Where an option lands in a CommandLine: `store` takes one occurrence (the value is
// empty for an option without one) and fails only on a bad value; `write` appends the
// arguments that give the stored state back. `name` is the option's long name. A `once`
// option may be given only once.
struct Storage {
  // Plain function pointers keep the rows usable in a constexpr table. The captureless lambdas
  // below convert to them.
  ValueCheck (*store)(CommandLine& line, std::string_view value);
  void (*write)(const CommandLine& line, std::string_view name, std::vector<std::string>& arguments);
  // The parser enforces this, not `store`, which has no record of earlier occurrences.
  bool once = false;
};

// One row serves the parser, the canonical form and the help text, so these agree on an option's
// names and on whether it takes a value.
struct OptionRow {
  std::string_view name;         // the long form, "--skip"
  std::string_view short_name;   // listed beside the long form, "-q"; may be empty
  std::string_view hidden_name;  // an older spelling, accepted but not listed; may be empty
  std::string_view value_name;   // "FILTER" for an option that takes a value; empty for a flag
  std::string_view help;         // its lines, joined by '\n'
  Storage storage;
  // An empty value_name both hides the placeholder in the help and makes the parser reject
  // "--option=value".
  [[nodiscard]] bool takes_value() const noexcept { return !value_name.empty(); }
  [[nodiscard]] bool answers_to(std::string_view given) const noexcept {
    // The emptiness tests keep an empty `given` from matching a row that merely lacks a short or
    // hidden name.
    return given == name || (!short_name.empty() && given == short_name) ||
           (!hidden_name.empty() && given == hidden_name);
  }
};

// The member is a template argument and not a captured variable, because a lambda with a capture
// would not convert to a function pointer. Repeating a flag sets the same bool again and is
// harmless.
template <bool CommandLine::* member>
constexpr Storage flag() {
  return {[](CommandLine& line, std::string_view) -> ValueCheck {
            line.*member = true;
            return {};
          },
          [](const CommandLine& line, std::string_view name, std::vector<std::string>& arguments) {
            // A flag that is off leaves no trace, since there is no argument that would switch it
            // off.
            if (line.*member) arguments.emplace_back(name);
          }};
}

// Occurrences accumulate in the order given and are written back in that order, one argument for
// each.
template <std::vector<std::string> CommandLine::* member>
constexpr Storage repeatable() {
  return {[](CommandLine& line, std::string_view value) -> ValueCheck {
            (line.*member).emplace_back(value);
            return {};
          },
          [](const CommandLine& line, std::string_view name, std::vector<std::string>& arguments) {
            for (const std::string& value : line.*member)
              arguments.push_back(std::string(name) + "=" + value);
          }};
}

// Lets single() tell a field that may be unset from one that always holds a value.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A value that may be given once, stored in a field of type T or std::optional<T>:
// `parse` checks it (its error is the message), `print` writes it back. A plain field
// always has a value, so it is always written back.
template <class Field, Field CommandLine::* member, auto parse, auto print>
constexpr Storage single() {
  // As in flag(), `parse` and `print` are template arguments so that the lambdas capture nothing.
  return {[](CommandLine& line, std::string_view value) -> ValueCheck {
            auto parsed = parse(value);
            // A refused value returns before the assignment, so the field keeps what it held, and
            // the parser can go on reading the line.
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            line.*member = std::move(*parsed);
            return {};
          },
          [](const CommandLine& line, std::string_view name, std::vector<std::string>& arguments) {
            const Field& field = line.*member;
            // The branch is chosen at compile time because a plain field, such as an enum, has no
            // `*field` and would not compile in the first one.
            if constexpr (is_optional_v<Field>) {
              if (field) arguments.push_back(std::string(name) + "=" + print(*field));
            } else {
              arguments.push_back(std::string(name) + "=" + print(field));
            }
          },
          true};
}

// A pair of spelling and enum value. choose() searches by word and word_of() by value, so one
// array covers both parsing and printing.
template <class E>
struct Choice {
  std::string_view word;
  E value;
};

// A new enumerator needs an entry here, or word_of() finds no word for it. The accepted words are
// also spelled out in the parse error and in the help row, which have to be changed along with it.
constexpr std::array colour_choices{Choice<ColourChoice>{"auto", ColourChoice::automatic},
                                    Choice<ColourChoice>{"always", ColourChoice::always},
                                    Choice<ColourChoice>{"never", ColourChoice::never}};
constexpr std::array format_choices{
    Choice<ReportFormat>{"pretty", ReportFormat::pretty}, Choice<ReportFormat>{"terse", ReportFormat::terse},
    Choice<ReportFormat>{"json", ReportFormat::json}, Choice<ReportFormat>{"junit", ReportFormat::junit}};

template <class E, std::size_t N>
std::optional<E> choose(const std::array<Choice<E>, N>& choices, std::string_view word) {
  // The comparison is exact and case-sensitive, so "Auto" or "alw" finds nothing.
  const auto found = std::ranges::find(choices, word, &Choice<E>::word);
  return found != choices.end() ? std::optional<E>(found->value) : std::nullopt;
}

// The word for `value`; every value has one, and an empty word (which no parse accepts)
// would show a missing one in the canonical form.
template <class E, std::size_t N>
std::string word_of(const std::array<Choice<E>, N>& choices, E value) {
  // The first entry with the value wins, so if two words shared a value, the earlier one would be
  // the canonical spelling.
  const auto found = std::ranges::find(choices, value, &Choice<E>::value);
  return found != choices.end() ? std::string(found->word) : std::string();
}

// Like the other parse functions for the table, this turns a typed error into the full message
// naming the option, since `store` passes on a string.
std::expected<std::size_t, std::string> parse_test_threads(std::string_view value) {
  const auto count = parse_count(value);
  if (count) return *count;
  // Zero is a well-formed number, so it gets its own sentence. The other reasons go in brackets
  // after the general one: "abc" gives "(error: not a whole decimal number)".
  if (count.error() == NumberError::zero)
    return std::unexpected(std::string("argument for --test-threads must not be 0"));
  return std::unexpected("argument for --test-threads must be a number > 0 (error: " +
                         std::string(number_error_reason(count.error())) + ")");
}
std::string print_count(const std::size_t& count) { return std::to_string(count); }

std::expected<std::uint64_t, std::string> parse_shuffle_seed(std::string_view value) {
  // The 64-bit parser is used so that the range promised in the message holds whatever the width
  // of size_t.
  const auto seed = parse_whole_number_64(value);
  if (seed) return *seed;
  return std::unexpected(
      "argument for --shuffle-seed must be a whole number from 0 to 18446744073709551615 "
      "(error: " +
      std::string(number_error_reason(seed.error())) + ")");
}
std::string print_seed(const std::uint64_t& seed) { return std::to_string(seed); }
std::expected<std::chrono::nanoseconds, std::string> parse_time_limit(std::string_view value) {
  const auto length = parse_seconds(value);
  if (length) return *length;
  return std::unexpected("argument for --time-limit must be a number of seconds > 0 (error: " +
                         std::string(seconds_error_reason(length.error())) + ")");
}
std::string print_seconds(const std::chrono::nanoseconds& length) { return seconds_text(length); }

std::expected<ColourChoice, std::string> parse_colour(std::string_view value) {
  // The rejected word is quoted back in the message, because the list of valid words alone would
  // not show which argument was misread.
  if (const auto choice = choose(colour_choices, value)) return *choice;
  return std::unexpected("argument for --color must be auto, always, or never (was " + std::string(value) +
                         ")");
}
std::string print_colour(const ColourChoice& choice) { return word_of(colour_choices, choice); }

std::expected<ReportFormat, std::string> parse_format(std::string_view value) {
  if (const auto choice = choose(format_choices, value)) return *choice;
  return std::unexpected("argument for --format must be pretty, terse, json or junit (was " +
                         std::string(value) + ")");
}
std::string print_format(const ReportFormat& format) { return word_of(format_choices, format); }

// Any text is accepted, an empty one included. The expected type is there because single() tests
// the result and reads its error.
std::expected<std::string, std::string> parse_text(std::string_view value) { return std::string(value); }
std::string print_text(const std::string& text) { return text; }

// In the order of the help text.
constexpr std::array option_table{
    OptionRow{"--exact", "", "", "", "a filter or --skip filter must equal the whole check name",
              flag<&CommandLine::exact>()},
    OptionRow{"--skip", "", "", "FILTER", "do not run checks whose names contain FILTER; repeatable",
              repeatable<&CommandLine::skips>()},
    OptionRow{
        "--test-threads", "", "", "N", "run at most N checks at the same time (N > 0)",
        single<std::optional<std::size_t>, &CommandLine::test_threads, parse_test_threads, print_count>()},
    OptionRow{"--time-limit", "", "", "SECONDS",
              "fail a check that runs longer than SECONDS (a decimal number,\n"
              "0.5 for half a second) and go on without it",
              single<std::optional<std::chrono::nanoseconds>, &CommandLine::time_limit, parse_time_limit,
                     print_seconds>()},
    OptionRow{"--no-capture", "", "--nocapture", "",
              "do not capture output; failure texts go to standard error", flag<&CommandLine::no_capture>()},
    OptionRow{"--show-output", "", "", "", "also show the captured output of checks that passed",
              flag<&CommandLine::show_output>()},
    OptionRow{"--list", "", "", "", "list the selected checks instead of running them",
              flag<&CommandLine::list>()},
    OptionRow{"--ignored", "", "", "", "run only the checks marked ignored", flag<&CommandLine::ignored>()},
    OptionRow{"--include-ignored", "", "", "", "run the checks marked ignored as well as the others",
              flag<&CommandLine::include_ignored>()},
    OptionRow{"--fail-fast", "", "", "", "start no further check once a check has failed",
              flag<&CommandLine::fail_fast>()},
    OptionRow{"--isolate", "", "", "",
              "run the checks in a child process, started again when a check\n"
              "crashes, exits or passes its time limit, so that the run goes on",
              flag<&CommandLine::isolate>()},
    OptionRow{"--shuffle", "", "", "",
              "start the checks in a random order; its seed goes to\n"
              "standard error",
              flag<&CommandLine::shuffle>()},
    OptionRow{
        "--shuffle-seed", "", "", "N",
        "start the checks in the random order of seed N (0 to\n"
        "18446744073709551615); implies --shuffle",
        single<std::optional<std::uint64_t>, &CommandLine::shuffle_seed, parse_shuffle_seed, print_seed>()},
    OptionRow{"--report-time", "", "", "", "show how long each check ran in its outcome line",
              flag<&CommandLine::report_time>()},
    OptionRow{"--test", "", "", "", "run checks, not benchmarks (the default)", flag<&CommandLine::test>()},
    OptionRow{"--bench", "", "", "", "run benchmarks instead of checks (this harness has none)",
              flag<&CommandLine::bench>()},
    OptionRow{"--quiet", "-q", "", "", "one character per check; the same as --format terse",
              flag<&CommandLine::quiet>()},
    OptionRow{"--format", "", "", "FORMAT",
              "report layout: pretty (the default), terse, json (JSON Lines,\n"
              "one object per event) or junit (a JUnit XML document)",
              single<ReportFormat, &CommandLine::format, parse_format, print_format>()},
    OptionRow{"--color", "", "", "WHEN",
              "colour the outcomes: auto (the default; only on a terminal\n"
              "and with capture on), always or never",
              single<ColourChoice, &CommandLine::colour, parse_colour, print_colour>()},
    OptionRow{"--logfile", "", "", "PATH", "deprecated; accepted and ignored",
              single<std::optional<std::string>, &CommandLine::logfile, parse_text, print_text>()},
    OptionRow{"--help", "-h", "", "", "print this help and run nothing", flag<&CommandLine::help>()},
};

// The position of the option that answers to `given` in the table, or the table's size.
std::size_t find_option(std::string_view given) {
  // A miss returns the table's size, one past the last valid index, and the caller must test for
  // that before indexing.
  const auto found =
      std::ranges::find_if(option_table, [&](const OptionRow& row) { return row.answers_to(given); });
  return static_cast<std::size_t>(found - option_table.begin());
}

// "    -q, --quiet         one character per check; ...": the names padded to a column,
// each further line of the help indented to it.
void append_help_entry(std::string& text, const OptionRow& row) {
  constexpr std::size_t names_width = 20;
  constexpr std::string_view indent = "    ";
  std::string names(indent);
  if (!row.short_name.empty()) names.append(std::string(row.short_name) + ", ");
  names.append(row.name);
  if (row.takes_value()) names.append(" " + std::string(row.value_name));
  text.append(names);
  // The help starts at column 24. "    -q, --quiet" is 15 long and gets 9 spaces, while "
  // --time-limit SECONDS" is exactly 24, which would leave no gap, so its help starts on the next
  // line.
  if (names.size() < indent.size() + names_width) {
    text.append(indent.size() + names_width - names.size(), ' ');
  } else {
    text.append("\n" + std::string(indent.size() + names_width, ' '));
  }
  for (const char c : row.help) {
    text.push_back(c);
    // The indent goes in after the line break, so a row's help text can be written without knowing
    // the column width.
    if (c == '\n') text.append(indent.size() + names_width, ' ');
  }
  text.push_back('\n');
}

}  // namespace

// Reads the arguments from left to right in one pass. Each is a filter, the "--" marker or an
// option looked up in the table, whose row decides whether a value is needed and where it is
// stored. Conflicts between options are left to validate().
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine line;
  // Indexed by table row and not by spelling, so two names of one option would count as the same
  // option.
  std::array<bool, option_table.size()> given{};
  // A bad value is reported once the whole line has been read, so that --help still wins
  // over it; an unknown or malformed option ends the parse at once.
  ValueCheck first_bad_value;  // holds the error of the first bad value, if any
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Free arguments are filters; so is everything after "--", and a lone "-".
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      // Filters and options may be mixed freely, since a filter does not end the options.
      line.filters.emplace_back(argument);
      continue;
    }
    // The marker itself is dropped. A second "--" is kept as a filter, because the test above has
    // already seen options_ended.
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // The first '=' splits, so "--skip=a=b" has the value "a=b". Short options are not split:
    // "-q=1" is looked up whole and is unknown.
    const std::size_t equals = argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
    // With no '=' the length is npos, and substr then returns the whole argument.
    const std::string_view name = argument.substr(0, equals);
    const std::size_t index = find_option(name);
    if (index == option_table.size())
      return std::unexpected("unknown option " + std::string(name) + " (see --help)");
    const OptionRow& row = option_table[index];
    std::string_view value;
    if (row.takes_value()) {
      // "--skip=" supplies an empty value, which is different from supplying none, so it does not
      // consume the next argument.
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken whatever it looks like: in "--skip --list", "--list" becomes
        // the filter text and not an option. The increment keeps the loop from reading it again.
        value = arguments[++i];
      } else {
        return std::unexpected("the option " + std::string(name) + " needs an argument");
      }
    } else if (equals != std::string_view::npos) {
      return std::unexpected("the option " + std::string(name) + " takes no argument");
    }
    // Giving a single-valued option twice is an error rather than a silent choice.
    if (row.storage.once && std::exchange(given[index], true)) {
      return std::unexpected("the option " + std::string(name) + " was given more than once");
    }
    // A ValueCheck is true while it holds no error, so the second operand lets in just the first
    // bad value; later ones are dropped.
    if (auto stored = row.storage.store(line, value); !stored && first_bad_value)
      first_bad_value = std::move(stored);
  }
  // With "--test-threads 0 --help" the line is returned and the thread count stays unset. Errors
  // returned inside the loop do not get this treatment, so an unknown option is reported even next
  // to --help.
  if (!first_bad_value && !line.help) return std::unexpected(std::move(first_bad_value.error()));
  return line;
}

// Works on a copy of the parsed line: first it settles the options that imply or override others,
// then it rejects combinations that contradict each other. The conflict tests depend on the
// settled values, so that order matters.
std::expected<Options, std::string> validate(const CommandLine& line) {
  Options options{line};
  // Checks are switched off by --bench alone; giving --test as well keeps them on, in either
  // order.
  options.run_checks = line.test || !line.bench;
  if (line.quiet) options.format = ReportFormat::terse;  // -q wins over --format
  // The seed is tested for presence, not for value, so seed 0 also turns shuffling on.
  if (line.shuffle_seed) options.shuffle = true;
  // The format is tested after -q has been applied, so "--list --format junit -q" is accepted as a
  // terse listing.
  if (options.list && options.format == ReportFormat::junit) {
    return std::unexpected(
        std::string("--list cannot be combined with --format junit; use --format json for a machine-readable "
                    "listing"));
  }
  if (options.ignored && options.include_ignored) {
    return std::unexpected(std::string("the options --include-ignored and --ignored are mutually exclusive"));
  }
  return options;
}

// Turns the stored state back into arguments. They come out in table order and not in the order
// given, and derived settings are absent because the input is the CommandLine and not the Options.
std::vector<std::string> canonical_arguments(const CommandLine& line) {
  std::vector<std::string> arguments;
  // Passing the long name replaces other spellings: "-q" comes back as "--quiet" and "--nocapture"
  // as "--no-capture".
  for (const OptionRow& row : option_table) row.storage.write(line, row.name, arguments);
  // The marker is written even when there are no filters. It keeps a filter such as "--list",
  // given after "--", from being read as an option when these arguments are parsed again.
  arguments.emplace_back("--");
  arguments.insert(arguments.end(), line.filters.begin(), line.filters.end());
  return arguments;
}

// The option list is built from the table, so a new row shows up here by itself.
std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text.append(program);
  text.append(
      " [OPTIONS] [FILTERS...]\n"
      "\n"
      "Runs the checks whose names contain at least one of the FILTERS (every check when no\n"
      "filter is given), each on a thread of its own, and reports their outcomes.\n"
      "\n"
      "Options (an option's value may also be given as --option=VALUE; -- ends the options):\n");
  for (const OptionRow& row : option_table) append_help_entry(text, row);
  // This part is fixed text, not derived from the code that reads the variables, so a change to an
  // environment setting has to be repeated here by hand.
  text.append(
      "\n"
      "Environment:\n"
      "    QUORL_TEST_THREADS      worker count when --test-threads is not given\n"
      "    QUORL_TEST_NOCAPTURE    capture off when set to anything but 0\n"
      "    QUORL_TEST_TIME_LIMIT   time limit in seconds when --time-limit is not given\n"
      "    QUORL_BACKTRACE         1 or full: show a stack trace with each failure\n"
      "    QUORL_TEST_FAIL_FAST    1: the same as --fail-fast; 0: off\n"
      "    QUORL_TEST_ISOLATE      1: the same as --isolate; 0: off\n"
      "    QUORL_TEST_SHUFFLE_SEED seed when --shuffle-seed is not given; implies --shuffle\n"
      "    QUORL_TEST_STACK_SIZE   stack size of check threads in bytes, or with K or M\n"
      "    TEST_TOTAL_SHARDS, TEST_SHARD_INDEX\n"
      "                            run only the checks whose position in the selection\n"
      "                            modulo the total equals the index\n"
      "    TEST_SHARD_STATUS_FILE  touched, to show that sharding is understood\n"
      "    XML_OUTPUT_FILE         also write the JUnit report of the run to this file\n"
      "    TEST_PREMATURE_EXIT_FILE\n"
      "                            made at the start, removed once the report is complete\n"
      "\n"
      "The exit status is 0 when every selected check passed, 101 otherwise.\n");
  return text;
}

}  // namespace quorl_test::detail
