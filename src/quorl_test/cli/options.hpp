// The harness's command line. Every option is declared once, in the table of options.cpp
// (names, value, help text, where it is stored); parsing, the help text and the
// canonical form of a command line are all derived from that table. Parsing checks each
// value as it is read; validate() adds the rules that involve several options. Both are
// pure functions of their input, so they can be tested and fuzzed without running anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl_test::detail {

enum class ColourChoice { automatic, always, never };
enum class ReportFormat { pretty, terse, json, junit };

// The command line as given, each value already checked on its own.
struct CommandLine {
  std::vector<std::string> filters{};
  std::vector<std::string> skips{};
  bool exact = false;
  bool list = false;
  bool ignored = false;
  bool include_ignored = false;
  bool test = false;
  bool bench = false;
  bool no_capture = false;
  bool show_output = false;
  bool quiet = false;
  bool help = false;
  std::optional<std::size_t> test_threads{};
  bool fail_fast = false;
  bool isolate = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed{};
  bool report_time = false;
  std::optional<std::chrono::nanoseconds> time_limit{};
  ColourChoice colour = ColourChoice::automatic;
  ReportFormat format = ReportFormat::pretty;
  std::optional<std::string> logfile{};
  bool operator==(const CommandLine&) const = default;
};

// A command line whose options agree with each other, with what they imply filled in:
// -q sets the format, --bench alone runs no checks, --shuffle-seed sets --shuffle.
struct Options : CommandLine {
  bool run_checks = true;
  bool operator==(const Options&) const = default;
};

// `arguments` excludes the program name. The error is the message without "error: ".
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> arguments);

[[nodiscard]] std::expected<Options, std::string> validate(const CommandLine& command_line);

// Arguments that parse back into `command_line`: each option in its long form, values in
// the "--option=VALUE" form, then "--" and the filters.
[[nodiscard]] std::vector<std::string> canonical_arguments(const CommandLine& command_line);

// The help text for `program`; its first line is "Usage: PROGRAM [OPTIONS] [FILTERS...]".
[[nodiscard]] std::string help_text(std::string_view program);

}  // namespace quorl_test::detail
