// Text shared by the pretty and terse layouts.
#include "quorl_test/report/text_blocks.hpp"

#include <algorithm>
#include <cstdio>

#include "common/utf8.hpp"
#include "quorl_test/report/colour.hpp"
#include "quorl_test/report/decimal_seconds.hpp"

namespace quorl_test::detail {
namespace {

// Builds the texts of a test run's report: result words, durations, headings, the summary and the
// listing. The functions that return a string leave writing it to their caller, while
// write_results_block takes a sink and, through append_lossy, writes to it in pieces.
// ResultBlocks::add sorts ended checks into two lists of entries, the kind of input
// write_results_block takes, so results have to be added before their block is written.
std::string counted(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text.push_back(' ');
  text.append(noun);
  if (count != 1) text.push_back('s');
  return text;
}

// Appends `bytes` to `text` with every ill-formed UTF-8 sequence replaced, writing `text`
// out whenever it has grown past a slice, so that a large output is never held twice.
void append_lossy(OutputSink& out, std::string& text, std::string_view bytes) {
  // The limit of 1 << 20 = 1,048,576 bytes also counts what the text held on entry, such as a
  // heading or earlier outputs.
  constexpr std::size_t slice = 1 << 20;
  while (!bytes.empty()) {
    const auto decoded = quorl::utf8::decode_front(bytes);
    text.append(decoded.valid ? bytes.substr(0, decoded.length) : quorl::utf8::replacement_bytes);
    // Ill-formed sequences are skipped by their decoded length too, so the loop relies on that
    // length being at least 1.
    bytes.remove_prefix(decoded.length);
    // A remainder shorter than a slice stays in the text, and the caller has to write it.
    if (text.size() >= slice) {
      out.write(text);
      text.clear();
    }
  }
}

}  // namespace

void ResultBlocks::add(const CheckEnd& end) {
  // The entry keeps the name as a view, so its characters have to outlive the lists.
  if (end.outcome == Outcome::passed && keep_successes) successes.push_back({end.check->name, end.captured});
  if (counts_as_failed(end.outcome)) failures.push_back({end.check->name, end.captured});
}

void ResultBlocks::add(const LateEnd& late) {
  const Outcome outcome = late.outcome();
  if (outcome == Outcome::passed && keep_successes)
    successes.push_back({late.check->name, late.captured, true});
  // A check that failed at its end can get a second entry here under the same name.
  if (counts_as_failed(outcome)) failures.push_back({late.check->name, late.captured, true});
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
  // The reason is added after painting, so only the word before it is coloured.
  if (const std::optional<std::string_view> reason = ignore_reason(end)) {
    text.append(", ");
    text.append(*reason);
  }
  return text;
}

std::string duration_text(const CheckEnd& end) {
  // A check that crashed, was interrupted or did not finish gets an empty text as well.
  if (end.outcome != Outcome::passed && end.outcome != Outcome::failed) return {};
  return " <" + decimal_seconds(end.duration, 3) + "s>";
}

std::string run_start_line(std::size_t selected) { return "\nrunning " + counted(selected, "test") + "\n"; }

void write_results_block(OutputSink& out, std::string_view title, std::span<const BlockEntry> entries) {
  if (entries.empty()) return;
  std::string heading = "\n";
  heading.append(title);
  heading.append(":\n");
  // The extra blank line sets the outputs off from the heading, so it is left out when every entry
  // is empty.
  const bool any_output =
      std::ranges::any_of(entries, [](const BlockEntry& entry) { return !entry.captured.empty(); });
  std::string text = heading;
  if (any_output) text.push_back('\n');
  for (const BlockEntry& entry : entries) {
    if (entry.captured.empty()) continue;
    text.append("---- ");
    text.append(entry.name);
    text.append(entry.late ? " stdout after the check ended ----\n" : " stdout ----\n");
    append_lossy(out, text, entry.captured);
    text.push_back('\n');
  }
  // The heading comes a second time, now above the list of names, which includes checks without
  // output.
  text.append(heading);
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const BlockEntry& entry : entries) names.push_back(entry.name);
  // Only equal neighbours are dropped by unique, so sorting has to come first: b, a, b becomes a,
  // b, b and then a, b.
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  for (const std::string_view name : names) {
    text.append("    ");
    text.append(name);
    text.push_back('\n');
  }
  out.write(text);
}

std::string summary_text(const RunEnd& end, bool colour) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(end.duration).count());
  std::string text = "\ntest result: ";
  // The word follows run_passed, not the failed count printed after it.
  text.append(run_passed(end) ? paint("ok", Colour::green, colour) : paint("FAILED", Colour::red, colour));
  text.append(". " + std::to_string(end.passed) + " passed; " + std::to_string(end.failed) + " failed; " +
              std::to_string(end.ignored) + " ignored; " + std::to_string(end.measured) + " measured; " +
              std::to_string(end.filtered_out) + " filtered out; finished in " + seconds + "s\n");
  if (end.not_run > 0) {
    // A count of 1 gives "1 check was not run", a count of 2 "2 checks were not run".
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
  // The benchmark count is fixed at 0, so a count of 1 gives "1 test, 0 benchmarks".
  return counted(count, "test") + ", " + counted(0, "benchmark") + "\n";
}

}  // namespace quorl_test::detail
