// Pieces of text shared by the human-readable layouts: outcome words, the results
// blocks, the summary line and the listing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/report/reporter.hpp"

namespace quorl_test::detail {

// A passed or failed check as the results blocks show it.
struct BlockEntry {
  std::string_view name;
  SharedText captured;
  bool late = false;  // what spawned threads wrote after the check ended
};

// Collects the blocks' entries in the order results arrive; those of passed checks only
// when the report shows their output.
struct ResultBlocks {
  bool keep_successes = false;
  std::vector<BlockEntry> successes;
  std::vector<BlockEntry> failures;
  void add(const CheckEnd& end);
  void add(const LateEnd& late);
};

// "ok", "FAILED", "ignored" or "ignored, MESSAGE", coloured when asked.
[[nodiscard]] std::string outcome_text(const CheckEnd& end, bool colour);
// " <S.fffs>": the duration of a check that ran, for --report-time; nothing for a check
// that did not run.
[[nodiscard]] std::string duration_text(const CheckEnd& end);
[[nodiscard]] std::string run_start_line(std::size_t selected);
// Writes the block titled `title`, or nothing when `entries` is empty, in pieces: the
// checks' outputs go out a slice at a time and are never copied whole.
void write_results_block(OutputSink& out, std::string_view title, std::span<const BlockEntry> entries);
// The summary line between blank lines; after it, when --fail-fast left checks out, the
// line that counts them.
[[nodiscard]] std::string summary_text(const RunEnd& end, bool colour);
[[nodiscard]] std::string long_running_line(const CheckDescriptor& check);
[[nodiscard]] std::string listing_lines(std::span<const CheckDescriptor* const> checks);
[[nodiscard]] std::string listing_totals(std::size_t count);

}  // namespace quorl_test::detail
