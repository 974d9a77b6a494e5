// The junit layout: one JUnit XML document, written when the run ends, with a <testcase>
// per selected check in table order.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quorl_test/report/decimal_seconds.hpp"
#include "quorl_test/report/reporters.hpp"
#include "quorl_test/report/text_blocks.hpp"
#include "quorl_test/report/xml_writer.hpp"

namespace quorl_test::detail {
namespace {

struct Case {
  const CheckDescriptor* check;
  Outcome outcome;
  std::optional<std::string> failure;  // failed checks only
  std::optional<SharedText> output;    // when the report shows it
  std::chrono::nanoseconds duration;
};

// The start of the run as the JUnit timestamp: UTC, to the second, without a zone suffix.
std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  char text[32] = "1970-01-01T00:00:00";
  if (gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

class JunitReporter final : public Reporter {
 public:
  JunitReporter(OutputSink& out, ReportStyle style, std::string_view suite_name, OutputSink* warnings)
      : out_(out), style_(style), suite_name_(suite_name), warnings_(warnings) {}

  void run_started(const RunStart&) override { timestamp_ = utc_timestamp(std::chrono::system_clock::now()); }

  void check_started(const CheckDescriptor&) override {}

  void check_long_running(const CheckDescriptor& check) override {
    // A warning that cannot be shown must not end the run: nobody asks this sink.
    if (warnings_ != nullptr) warnings_->write(long_running_line(check));
  }

  void check_finished(const CheckEnd& end) override {
    Case entry{end.check, end.outcome, std::nullopt, std::nullopt, end.duration};
    if (end.outcome == Outcome::failed) entry.failure = failure_description(end);
    const bool shown =
        end.outcome == Outcome::failed || (end.outcome == Outcome::passed && style_.show_output);
    if (shown && !end.captured.empty()) entry.output = end.captured;
    cases_.push_back(std::move(entry));
  }

  // The check's <testcase> takes the late failure and output in.
  void check_late(const LateEnd& late) override {
    const auto found = std::ranges::find(cases_, late.check, &Case::check);
    if (found == cases_.end()) return;
    Case& entry = *found;
    if (late.failure_message) {
      entry.outcome = Outcome::failed;
      entry.failure = entry.failure ? *entry.failure + "\n\n" + *late.failure_message : *late.failure_message;
    }
    const bool shown =
        entry.outcome == Outcome::failed || (entry.outcome == Outcome::passed && style_.show_output);
    if (shown && !late.captured.empty()) {
      std::string output(entry.output ? entry.output->view() : std::string_view());
      output.append(late.captured.view());
      entry.output = std::move(output);
    }
  }

  void run_finished(const RunEnd& end) override {
    // The descriptors are the elements of one array in table order, so their addresses
    // give the table order whatever order the checks finished in.
    std::ranges::sort(cases_, std::less<>{}, &Case::check);
    XmlWriter doc;
    doc.markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    open_suite(doc, "testsuites", end);
    doc.markup(">\n  ");
    open_suite(doc, "testsuite", end);
    doc.attribute("timestamp", timestamp_);
    doc.markup(">\n");
    for (const Case& entry : cases_) write_case(doc, entry);
    doc.markup("  </testsuite>\n</testsuites>\n");
    out_.write(doc.take());
  }

  void listing(std::span<const CheckDescriptor* const>) override {}

 private:
  // The start tag of the <testsuites> or <testsuite> element, without its ">".
  void open_suite(XmlWriter& doc, std::string_view tag, const RunEnd& end) const {
    doc.open(tag);
    doc.attribute("name", suite_name_);
    doc.attribute("tests", end.passed + end.failed + end.ignored);
    doc.attribute("failures", end.failed);
    doc.attribute("errors", std::size_t{0});
    doc.attribute("skipped", end.ignored);
    doc.attribute("time", decimal_seconds(end.duration));
  }

  void write_case(XmlWriter& doc, const Case& entry) const {
    const std::string_view name = entry.check->name;
    const std::size_t separator = name.rfind("::");
    doc.markup("    ");
    doc.open("testcase");
    // A name without "::" has no class part; the suite stands in for it.
    doc.attribute("classname", separator == std::string_view::npos ? suite_name_ : name.substr(0, separator));
    doc.attribute("name", separator == std::string_view::npos ? name : name.substr(separator + 2));
    doc.attribute("time", decimal_seconds(entry.duration));
    if (entry.outcome == Outcome::passed && !entry.output) {
      doc.markup("/>\n");
      return;
    }
    doc.markup(">\n");
    if (entry.outcome == Outcome::ignored) {
      doc.markup("      ");
      doc.open("skipped");
      if (entry.check->ignore_message) doc.attribute("message", *entry.check->ignore_message);
      doc.markup("/>\n");
    }
    if (entry.failure) {
      const std::string_view first_line =
          std::string_view(*entry.failure).substr(0, entry.failure->find('\n'));
      doc.markup("      ");
      doc.open("failure");
      doc.attribute("message", first_line);
      doc.markup(">");
      doc.content(*entry.failure);
      doc.markup("</failure>\n");
    }
    if (entry.output) {
      doc.markup("      <system-out>");
      doc.content(*entry.output);
      doc.markup("</system-out>\n");
    }
    doc.markup("    </testcase>\n");
  }

  OutputSink& out_;
  ReportStyle style_;
  std::string suite_name_;
  OutputSink* warnings_;
  std::string timestamp_;
  std::vector<Case> cases_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(OutputSink& out, ReportStyle style, std::string_view suite_name,
                                              OutputSink* warnings) {
  return std::make_unique<JunitReporter>(out, style, suite_name, warnings);
}

}  // namespace quorl_test::detail
