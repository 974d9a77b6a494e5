// The harness's command line: parsed into plain data first, validated second, acted on
// only after both succeed. Both steps are pure functions of their input, so they can be
// tested and fuzzed without running anything.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl_test::detail {

// The command line as given: option values are still unchecked text.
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
  std::optional<std::string> test_threads{};
  std::optional<std::string> color{};
  std::optional<std::string> format{};
  std::optional<std::string> logfile{};
};

enum class ColorChoice { automatic, always, never };
enum class ReportFormat { pretty, terse, json, junit };

// A command line whose values have been checked.
struct Options {
  std::vector<std::string> filters{};
  std::vector<std::string> skips{};
  bool exact = false;
  bool list = false;
  bool ignored = false;
  bool include_ignored = false;
  bool run_checks = true;  // false for --bench without --test: there are no benchmarks
  bool no_capture = false;
  bool show_output = false;
  std::optional<std::size_t> test_threads{};
  ColorChoice color = ColorChoice::automatic;
  ReportFormat format = ReportFormat::pretty;
  std::optional<std::string> logfile{};
};

// `arguments` excludes the program name. The error is the message without "error: ".
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> arguments);

[[nodiscard]] std::expected<Options, std::string> validate(const CommandLine& command_line);

// A worker count: a whole decimal number > 0. The error names the reason.
enum class CountError { empty, not_a_number, too_large, zero };
[[nodiscard]] std::expected<std::size_t, CountError> parse_count(std::string_view text) noexcept;

// The help text for `program`; its first line is "Usage: PROGRAM [OPTIONS] [FILTERS...]".
[[nodiscard]] std::string help_text(std::string_view program);

}  // namespace quorl_test::detail
