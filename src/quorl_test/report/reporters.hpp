// Every report layout, each made by one factory: pretty (the default), terse (-q), json
// and junit, and the tee that feeds two layouts at once (the JUnit file that
// XML_OUTPUT_FILE asks for, next to the report on standard output). The layouts live in
// one file each beside this header; what they share is in text_blocks.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorl_test/io/output_sink.hpp"
#include "quorl_test/report/reporter.hpp"

namespace quorl_test::detail {

// One line per check, the results blocks and the summary.
[[nodiscard]] std::unique_ptr<Reporter> make_pretty_reporter(OutputSink& out, ReportStyle style);

// One character per check, then the same blocks and summary as the pretty layout.
[[nodiscard]] std::unique_ptr<Reporter> make_terse_reporter(OutputSink& out, ReportStyle style);

// JSON Lines: one object per event, one write (and flush) per line. Colour is ignored;
// captured output is included for failed checks, and for all with `style.show_output`.
[[nodiscard]] std::unique_ptr<Reporter> make_json_reporter(OutputSink& out, ReportStyle style);

// One JUnit XML document, written when the run ends. `suite_name` names the suite (the
// program's name). The document has no place for the long-running warning, so it goes to
// `warnings` when that is given. There is no JUnit form of a listing: callers refuse
// --list with this layout.
[[nodiscard]] std::unique_ptr<Reporter> make_junit_reporter(OutputSink& out, ReportStyle style,
                                                            std::string_view suite_name,
                                                            OutputSink* warnings);

// Hands every event to `first`, then to `second`. Neither may outlive the result.
[[nodiscard]] std::unique_ptr<Reporter> make_tee_reporter(Reporter& first, Reporter& second);

// What a failed check's machine-readable record says about why it failed: its failure
// message, or for a check that was expected to fail the fact that it passed.
[[nodiscard]] inline std::string failure_description(const CheckEnd& end) {
  if (end.failure_message) return *end.failure_message;
  return "the check was expected to fail, but it passed";
}

}  // namespace quorl_test::detail
