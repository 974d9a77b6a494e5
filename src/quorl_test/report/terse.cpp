// The terse layout (-q): one character per check as it ends ('.' passed, 'F' failed, 'i'
// ignored), at most 80 to a line, then the same results blocks and summary as the pretty
// layout. Its listing is the bare name lines, for scripts.
#include <span>

#include "quorl_test/report/colour.hpp"
#include "quorl_test/report/reporters.hpp"
#include "quorl_test/report/text_blocks.hpp"

namespace quorl_test::detail {
namespace {

class TerseReporter final : public Reporter {
 public:
  TerseReporter(OutputSink& out, ReportStyle style) : out_(out), style_(style) {
    blocks_.keep_successes = style.show_output;
  }

  void run_started(const RunStart& start) override { out_.write(run_start_line(start.selected)); }

  void check_started(const CheckDescriptor&) override {}

  void check_long_running(const CheckDescriptor& check) override {
    std::string text = column_ > 0 ? "\n" : "";
    column_ = 0;
    text.append(long_running_line(check));
    out_.write(text);
  }

  void check_finished(const CheckEnd& end) override {
    std::string text;
    switch (end.outcome) {
      case Outcome::passed:
        text = paint(".", Colour::green, style_.colour);
        break;
      case Outcome::failed:
      case Outcome::crashed:
        text = paint("F", Colour::red, style_.colour);
        break;
      case Outcome::interrupted:
        text = paint("I", Colour::red, style_.colour);
        break;
      case Outcome::not_finished:
        text = paint("N", Colour::red, style_.colour);
        break;
      case Outcome::ignored:
        text = paint("i", Colour::yellow, style_.colour);
        break;
      case Outcome::not_run:
        return;  // counted after the summary instead
    }
    if (++column_ == line_width) {
      text.push_back('\n');
      column_ = 0;
    }
    out_.write(text);
    blocks_.add(end);
  }

  void check_late(const LateEnd& late) override { blocks_.add(late); }

  void run_finished(const RunEnd& end) override {
    std::string text = column_ > 0 ? "\n" : "";
    if (!text.empty()) out_.write(text);
    if (style_.show_output) write_results_block(out_, "successes", blocks_.successes);
    write_results_block(out_, "failures", blocks_.failures);
    out_.write(summary_text(end, style_.colour));
  }

  void listing(std::span<const CheckDescriptor* const> checks) override { out_.write(listing_lines(checks)); }

 private:
  static constexpr int line_width = 80;
  OutputSink& out_;
  ReportStyle style_;
  int column_ = 0;
  ResultBlocks blocks_;
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(OutputSink& out, ReportStyle style) {
  return std::make_unique<TerseReporter>(out, style);
}

}  // namespace quorl_test::detail
