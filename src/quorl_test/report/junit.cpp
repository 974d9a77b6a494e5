// The junit layout: one JUnit XML document, written when the run ends, with a <testcase>
// per selected check that ran or was ignored, in table order. The document keeps to what
// the strict JUnit schemas of CI importers allow (tests/e2e/junit.xsd holds those rules):
// times with three decimals, no `skipped` on <testsuites>, nothing but name, classname
// and time on <testcase>.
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
  FailureKind failure_kind;
  std::optional<SharedText> output;  // when the report shows it
  std::chrono::nanoseconds duration;
  std::optional<std::string> ignore_reason;  // ignored checks that have one
};

// Times in the document: seconds with three decimals, the most the strict schemas allow.
std::string junit_seconds(std::chrono::nanoseconds duration) { return decimal_seconds(duration, 3); }

// The `type` of <failure>.
std::string_view failure_type(Outcome outcome, FailureKind kind) {
  switch (outcome) {
    case Outcome::crashed:
      return "crash";
    case Outcome::interrupted:
      return "interrupted";
    case Outcome::not_finished:
      return "not-finished";
    default:
      break;
  }
  switch (kind) {
    case FailureKind::assertion:
      return "assertion";
    case FailureKind::must_succeed:
      return "must-succeed";
    case FailureKind::exception:
      return "exception";
    case FailureKind::expected_failure_not_met:
      return "expected-failure-not-met";
    case FailureKind::time_limit:
      return "time-limit";
    case FailureKind::none:
      break;
  }
  return "failure";
}

// The `message` of <failure>: every line of the failure message, trimmed of the spaces and
// tabs around it, the empty ones left out, joined by " | ", so that a CI view that shows
// only the attribute shows the values of a failed equality too.
std::string one_line_message(std::string_view message) {
  std::string joined;
  while (!message.empty()) {
    const std::size_t end = std::min(message.find('\n'), message.size());
    std::string_view line = message.substr(0, end);
    message.remove_prefix(std::min(end + 1, message.size()));
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (!joined.empty()) joined.append(" | ");
    joined.append(line);
  }
  return joined;
}

// Where the class part of a check name ends: its last "::" outside angle brackets, so that
// "repr::test<std::vector<int>>" is "test<std::vector<int>>" of class "repr"; npos when
// there is none.
std::size_t class_separator(std::string_view name) {
  std::size_t separator = std::string_view::npos;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') {
      ++depth;
    } else if (name[i] == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0 && name.compare(i, 2, "::") == 0) {
      separator = i;
      ++i;
    }
  }
  return separator;
}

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

  void run_started(const RunStart& start) override {
    timestamp_ = utc_timestamp(std::chrono::system_clock::now());
    shuffle_seed_ = start.shuffle_seed;
  }

  void check_started(const CheckDescriptor&) override {}

  void check_long_running(const CheckDescriptor& check) override {
    // A warning that cannot be shown must not end the run: nobody asks this sink.
    if (warnings_ != nullptr) warnings_->write(long_running_line(check));
  }

  void check_finished(const CheckEnd& end) override {
    if (end.outcome == Outcome::not_run) return;  // the document holds the checks that ran or were ignored
    Case entry{end.check,    end.outcome,  std::nullopt, end.failure_kind,
               std::nullopt, end.duration, std::nullopt};
    if (const std::optional<std::string_view> reason = ignore_reason(end))
      entry.ignore_reason = std::string(*reason);
    const bool failed = counts_as_failed(end.outcome);
    if (failed) entry.failure = failure_description(end);
    const bool shown = failed || (end.outcome == Outcome::passed && style_.show_output);
    if (shown && !end.captured.empty()) entry.output = end.captured;
    cases_.push_back(std::move(entry));
  }

  // The check's <testcase> takes the late failure and output in.
  void check_late(const LateEnd& late) override {
    const auto found = std::ranges::find(cases_, late.check, &Case::check);
    if (found == cases_.end()) return;
    Case& entry = *found;
    if (late.failure_message) {
      if (!entry.failure) {
        entry.outcome = Outcome::failed;
        entry.failure_kind = late.failure_kind;
      }
      entry.failure = entry.failure ? *entry.failure + "\n\n" + *late.failure_message : *late.failure_message;
    }
    const bool shown =
        counts_as_failed(entry.outcome) || (entry.outcome == Outcome::passed && style_.show_output);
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
    if (shuffle_seed_) {
      doc.markup("    <properties>\n      ");
      doc.open("property");
      doc.attribute("name", "shuffle_seed");
      doc.attribute("value", std::to_string(*shuffle_seed_));
      doc.markup("/>\n    </properties>\n");
    }
    for (const Case& entry : cases_) write_case(doc, entry);
    doc.markup("  </testsuite>\n</testsuites>\n");
    out_.write(doc.take());
  }

  void listing(std::span<const CheckDescriptor* const>) override {}

 private:
  // The start tag of the <testsuites> or <testsuite> element, without its ">"; `skipped`
  // is allowed on <testsuite> only.
  void open_suite(XmlWriter& doc, std::string_view tag, const RunEnd& end) const {
    doc.open(tag);
    doc.attribute("name", suite_name_);
    doc.attribute("tests", end.passed + end.failed + end.ignored);
    // Checks that did not finish are errors: they neither passed nor failed a step.
    doc.attribute("failures", end.failed - end.unfinished);
    doc.attribute("errors", end.unfinished);
    if (tag == "testsuite") doc.attribute("skipped", end.ignored);
    doc.attribute("time", junit_seconds(end.duration));
  }

  void write_case(XmlWriter& doc, const Case& entry) const {
    const std::string_view name = entry.check->name;
    const std::size_t separator = class_separator(name);
    doc.markup("    ");
    doc.open("testcase");
    // A name without "::" has no class part; the suite stands in for it.
    doc.attribute("classname", separator == std::string_view::npos ? suite_name_ : name.substr(0, separator));
    doc.attribute("name", separator == std::string_view::npos ? name : name.substr(separator + 2));
    doc.attribute("time", junit_seconds(entry.duration));
    if (entry.outcome == Outcome::passed && !entry.output) {
      doc.markup("/>\n");
      return;
    }
    doc.markup(">\n");
    if (entry.outcome == Outcome::ignored) {
      doc.markup("      ");
      doc.open("skipped");
      if (entry.ignore_reason) doc.attribute("message", *entry.ignore_reason);
      doc.markup("/>\n");
    }
    if (entry.failure) {
      const bool unfinished = entry.outcome == Outcome::interrupted || entry.outcome == Outcome::not_finished;
      const std::string_view element = unfinished ? "error" : "failure";
      doc.markup("      ");
      doc.open(element);
      doc.attribute("message", one_line_message(*entry.failure));
      doc.attribute("type", failure_type(entry.outcome, entry.failure_kind));
      doc.markup(">");
      doc.content(*entry.failure);
      doc.markup("</");
      doc.markup(element);
      doc.markup(">\n");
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
  std::optional<std::uint64_t> shuffle_seed_;
  std::vector<Case> cases_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(OutputSink& out, ReportStyle style, std::string_view suite_name,
                                              OutputSink* warnings) {
  return std::make_unique<JunitReporter>(out, style, suite_name, warnings);
}

}  // namespace quorl_test::detail
