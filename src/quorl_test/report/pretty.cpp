// The pretty layout: one line per check. With one worker the line is begun when the check
// starts and finished when it ends, so the report follows table order; with several the
// whole line is written when the check ends.
#include <span>

#include "quorl_test/report/colour.hpp"
#include "quorl_test/report/reporters.hpp"
#include "quorl_test/report/text_blocks.hpp"

namespace quorl_test::detail {
namespace {

class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(OutputSink& out, ReportStyle style) : out_(out), style_(style) {
    blocks_.keep_successes = style.show_output;
  }

  void run_started(const RunStart& start) override {
    one_worker_ = start.workers == 1;
    out_.write(run_start_line(start.selected));
  }

  void check_started(const CheckDescriptor& check) override {
    if (!one_worker_) return;
    out_.write(line_start(check));
    open_line_ = &check;
  }

  void check_long_running(const CheckDescriptor& check) override { out_.write(long_running_line(check)); }

  void check_finished(const CheckEnd& end) override {
    if (end.outcome == Outcome::not_run) return;  // counted after the summary instead
    std::string line;
    if (open_line_ != end.check) line = line_start(*end.check);
    open_line_ = nullptr;
    line.append(outcome_text(end, style_.colour));
    if (style_.report_time) line.append(duration_text(end));
    line.push_back('\n');
    out_.write(line);
    blocks_.add(end);
  }

  void check_late(const LateEnd& late) override {
    if (late.failure_message) {
      out_.write(line_start(*late.check) + paint("FAILED", Colour::red, style_.colour) +
                 " (after it had been reported)\n");
    }
    blocks_.add(late);
  }

  void run_finished(const RunEnd& end) override {
    if (style_.show_output) write_results_block(out_, "successes", blocks_.successes);
    write_results_block(out_, "failures", blocks_.failures);
    out_.write(summary_text(end, style_.colour));
  }

  void listing(std::span<const CheckDescriptor* const> checks) override {
    std::string text = listing_lines(checks);
    if (!checks.empty()) text.push_back('\n');
    text.append(listing_totals(checks.size()));
    out_.write(text);
  }

 private:
  // "test NAME ... ": the part of a check's line before its outcome.
  static std::string line_start(const CheckDescriptor& check) {
    return "test " + std::string(check.name) + " ... ";
  }

  OutputSink& out_;
  ReportStyle style_;
  bool one_worker_ = true;
  const CheckDescriptor* open_line_ = nullptr;
  ResultBlocks blocks_;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(OutputSink& out, ReportStyle style) {
  return std::make_unique<PrettyReporter>(out, style);
}

}  // namespace quorl_test::detail
