// The json layout: JSON Lines on standard output, one object per event of the run or per
// listed check. docs/json-report.md describes every object.
#include <span>

#include "quorl_test/report/json_writer.hpp"
#include "quorl_test/report/reporters.hpp"

namespace quorl_test::detail {
namespace {

// There is no default label, so a compiler can warn when a new enumerator has no case. The ignored
// case breaks out to the final return, which also catches a value outside the enumeration.
std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::passed:
      return "ok";
    case Outcome::failed:
      return "failed";
    case Outcome::not_run:
      return "not_run";
    case Outcome::crashed:
      return "crashed";
    case Outcome::interrupted:
      return "interrupted";
    case Outcome::not_finished:
      return "not_finished";
    case Outcome::ignored:
      break;
  }
  return "ignored";
}

// Keeps no state between events: each method builds its objects from its arguments alone and
// writes each one as a single line, so a line never depends on an earlier one.
class JsonReporter final : public Reporter {
 public:
  JsonReporter(OutputSink& out, ReportStyle style) : out_(out), style_(style) {}

  void run_started(const RunStart& start) override {
    JsonObject object;
    object.string_field("event", "suite_started")
        .number_field("selected", start.selected)
        .number_field("filtered_out", start.filtered_out);
    // Tests whether a seed is present, not its value, so a seed of 0 is still written.
    if (start.shuffle_seed) object.number_field("shuffle_seed", *start.shuffle_seed);
    out_.write(object.line());
  }

  void check_started(const CheckDescriptor& check) override {
    out_.write(JsonObject().string_field("event", "check_started").string_field("name", check.name).line());
  }

  void check_long_running(const CheckDescriptor& check) override {
    out_.write(
        JsonObject().string_field("event", "check_long_running").string_field("name", check.name).line());
  }

  void check_finished(const CheckEnd& end) override {
    JsonObject object;
    object.string_field("event", "check_finished")
        .string_field("name", end.check->name)
        .string_field("outcome", end.skip_reason ? "skipped" : outcome_word(end.outcome))
        .seconds_field("duration", end.duration);
    if (end.outcome == Outcome::ignored) {
      // Without a reason the key is left out, not written as an empty string.
      if (const std::optional<std::string_view> reason = ignore_reason(end)) {
        object.string_field("ignore_message", *reason);
      }
    }
    const bool failed = counts_as_failed(end.outcome);
    if (failed) object.string_field("message", failure_description(end));
    // A passed check with show_output off has no "output" key at all; with it on, the key appears
    // even if nothing was captured.
    if (failed || (end.outcome == Outcome::passed && style_.show_output)) {
      object.string_field("output", end.captured);
    }
    out_.write(object.line());
  }

  void check_late(const LateEnd& late) override {
    const Outcome outcome = late.outcome();
    JsonObject object;
    object.string_field("event", "check_late")
        .string_field("name", late.check->name)
        .string_field("outcome", outcome_word(outcome));
    if (late.failure_message) object.string_field("message", *late.failure_message);
    // Unlike check_finished(), show_output adds the output here whatever the outcome, not just for
    // passed.
    if (counts_as_failed(outcome) || style_.show_output) object.string_field("output", late.captured);
    out_.write(object.line());
  }

  void run_finished(const RunEnd& end) override {
    JsonObject object;
    object.string_field("event", "suite_finished")
        .string_field("outcome", run_passed(end) ? "ok" : "failed")
        .number_field("passed", end.passed)
        .number_field("failed", end.failed)
        .number_field("ignored", end.ignored)
        .number_field("measured", end.measured)
        .number_field("filtered_out", end.filtered_out);
    // Readers must take a missing "not_run" as zero.
    if (end.not_run > 0) object.number_field("not_run", end.not_run);
    out_.write(object.seconds_field("duration", end.duration).line());
  }

  // These objects have no "event" key, which sets them apart from the lines of a run. An empty
  // span writes nothing.
  void listing(std::span<const CheckDescriptor* const> checks) override {
    for (const CheckDescriptor* check : checks) {
      JsonObject object;
      object.string_field("name", check->name)
          .string_field("kind", "test")
          .bool_field("ignored", check->ignored);
      // Depends on the message alone, so it can appear beside "ignored": false.
      if (check->ignore_message) object.string_field("ignore_message", *check->ignore_message);
      out_.write(object.string_field("source_file", check->source_file)
                     .number_field("start_line", check->start_line)
                     .number_field("start_column", check->start_column)
                     .number_field("end_line", check->end_line)
                     .number_field("end_column", check->end_column)
                     .line());
    }
  }

 private:
  // Borrowed, so the sink must outlive the reporter.
  OutputSink& out_;
  ReportStyle style_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(OutputSink& out, ReportStyle style) {
  return std::make_unique<JsonReporter>(out, style);
}

}  // namespace quorl_test::detail
