// Text shared by the pretty and terse layouts.
#include "quorl_test/report/text_blocks.hpp"

#include <algorithm>
#include <cstdio>

#include "common/utf8.hpp"
#include "quorl_test/report/colour.hpp"
#include "quorl_test/report/decimal_seconds.hpp"

namespace quorl_test::detail {
namespace {

std::string counted(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text.push_back(' ');
  text.append(noun);
  if (count != 1) text.push_back('s');
  return text;
}

}  // namespace

void ResultBlocks::add(const CheckEnd& end) {
  if (end.outcome == Outcome::passed) successes.push_back({end.check->name, end.captured});
  if (counts_as_failed(end.outcome)) failures.push_back({end.check->name, end.captured});
}

std::string outcome_text(const CheckEnd& end, bool colour) {
  switch (end.outcome) {
    case Outcome::passed:
      return paint("ok", Colour::green, colour);
    case Outcome::failed:
    case Outcome::crashed:
      return paint("FAILED", Colour::red, colour);
    case Outcome::not_run:
      return "not run";
    case Outcome::interrupted:
      return paint("interrupted", Colour::red, colour);
    case Outcome::not_finished:
      return paint("not finished", Colour::red, colour);
    case Outcome::ignored:
      break;
  }
  std::string text = paint("ignored", Colour::yellow, colour);
  if (const std::optional<std::string_view> reason = ignore_reason(end)) {
    text.append(", ");
    text.append(*reason);
  }
  return text;
}

std::string duration_text(const CheckEnd& end) {
  if (end.outcome != Outcome::passed && end.outcome != Outcome::failed) return {};
  return " <" + decimal_seconds(end.duration, 3) + "s>";
}

std::string run_start_line(std::size_t selected) { return "\nrunning " + counted(selected, "test") + "\n"; }

std::string results_block(std::string_view title, std::span<const BlockEntry> entries) {
  if (entries.empty()) return {};
  std::string heading = "\n";
  heading.append(title);
  heading.append(":\n");
  std::string outputs;
  std::vector<std::string_view> names;
  for (const BlockEntry& entry : entries) {
    names.push_back(entry.name);
    if (entry.captured.empty()) continue;
    outputs.append("---- ");
    outputs.append(entry.name);
    outputs.append(" stdout ----\n");
    outputs.append(quorl::utf8::lossy(entry.captured));
    outputs.push_back('\n');
  }
  std::string text = heading;
  if (!outputs.empty()) {
    text.push_back('\n');
    text.append(outputs);
  }
  text.append(heading);
  std::ranges::sort(names);
  for (const std::string_view name : names) {
    text.append("    ");
    text.append(name);
    text.push_back('\n');
  }
  return text;
}

std::string summary_text(const RunEnd& end, bool colour) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(end.duration).count());
  std::string text = "\ntest result: ";
  text.append(run_passed(end) ? paint("ok", Colour::green, colour) : paint("FAILED", Colour::red, colour));
  text.append(". " + std::to_string(end.passed) + " passed; " + std::to_string(end.failed) + " failed; " +
              std::to_string(end.ignored) + " ignored; " + std::to_string(end.measured) + " measured; " +
              std::to_string(end.filtered_out) + " filtered out; finished in " + seconds + "s\n");
  if (end.not_run > 0) {
    text.append(counted(end.not_run, "check") + (end.not_run == 1 ? " was" : " were") +
                " not run because of --fail-fast\n");
  }
  text.push_back('\n');
  return text;
}

std::string long_running_line(const CheckDescriptor& check) {
  return "test " + std::string(check.name) + " has been running for over 60 seconds\n";
}

std::string listing_lines(std::span<const CheckDescriptor* const> checks) {
  std::string text;
  for (const CheckDescriptor* check : checks) {
    text.append(check->name);
    text.append(": test\n");
  }
  return text;
}

std::string listing_totals(std::size_t count) {
  return counted(count, "test") + ", " + counted(0, "benchmark") + "\n";
}

}  // namespace quorl_test::detail
