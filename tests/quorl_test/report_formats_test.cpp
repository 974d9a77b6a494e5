// The json and junit layouts, sharding and XML_OUTPUT_FILE through the harness's whole
// run, in-process. Durations, times and thread numbers vary and are normalised; the
// end-to-end tests read the same layouts with real JSON and XML parsers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness_test_support.hpp"

namespace quorl_test {
namespace {

using testing::count_of;
using testing::make_check;
using testing::run_harness;

// The quotes and the newline make the JSON and XML writers escape what a check prints.
void prints() { std::cout << "said \"hi\"\n"; }
// The message holds the characters XML must escape and JSON leaves alone, so one check exercises
// both layouts.
void throws() { throw std::runtime_error("boom <&>"); }
void quiet() {}

// Without a message the check is still ignored, and the reports then leave the reason out.
constexpr CheckDescriptor ignored_check(std::string_view name, std::optional<std::string_view> message) {
  CheckDescriptor check = make_check(name, &quiet);
  check.ignored = true;
  check.ignore_message = message;
  return check;
}

// The table covers a pass with output, a failure, an ignored check and a silent pass. It is
// deliberately not in alphabetical order, and "plain" has no "::", so it takes the suite's name as
// its class in junit.
const std::array table{make_check("t::prints", &prints), make_check("t::throws", &throws),
                       ignored_check("t::ignored", "slow"), make_check("plain", &quiet)};

// Replaces what follows each `prefix` up to the next `terminator` by `placeholder`, after
// checking that it has the promised form: `shape` gives the character classes, 'd' for a
// digit and anything else for itself.
std::string replaced(std::string text, std::string_view prefix, char terminator, std::string_view shape,
                     std::string_view placeholder) {
  // The text changes while it is searched, but the replacement starts after the prefix, so the
  // position found stays valid and the search can resume one character on.
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::size_t begin = at + prefix.size();
    const std::size_t end = text.find(terminator, begin);
    if (end == std::string::npos) break;
    const std::string_view value = std::string_view(text).substr(begin, end - begin);
    // An empty shape accepts digits in any number, but at least one.
    bool fits = !value.empty() && (shape.empty() || value.size() == shape.size());
    for (std::size_t i = 0; fits && i < value.size(); ++i) {
      const char want = shape.empty() ? 'd' : shape[i];
      fits = want == 'd' ? value[i] >= '0' && value[i] <= '9' : value[i] == want;
    }
    // A value of the wrong form stays as it is, so the comparison with the expected text fails and
    // shows it. A duration of "1.5", for example, does not fit "d.dddddd" and never becomes D.
    if (fits) text.replace(begin, end - begin, placeholder);
  }
  return text;
}

// Durations and times as D, the timestamp as TS, thread numbers as N. Durations must be
// seconds with six decimals in json and three in junit (here always below ten seconds).
std::string normalised(std::string text) {
  // A duration is followed by a comma inside an object and by a brace at its end, hence two
  // passes. In the first, a duration at the end of an object reads on to a comma in the next
  // event, has the wrong length and is left for the second.
  text = replaced(std::move(text), "\"duration\":", ',', "d.dddddd", "D");
  text = replaced(std::move(text), "\"duration\":", '}', "d.dddddd", "D");
  text = replaced(std::move(text), "time=\"", '"', "d.ddd", "D");
  text = replaced(std::move(text), "timestamp=\"", '"', "dddd-dd-ddTdd:dd:dd", "TS");
  // JSON keeps the apostrophe after the check's name and XML writes it as an entity, so the thread
  // number needs a pass for each.
  text = replaced(std::move(text), "t::throws' (", ')', "", "N");
  return replaced(std::move(text), "t::throws&apos; (", ')', "", "N");
}

TEST(JsonReport, OneObjectPerEventWithOutputForFailedChecks) {
  // One worker keeps the events of different checks from interleaving, so the whole output can be
  // compared. Skipping "plain" gives 3 selected and 1 filtered out.
  const auto run = run_harness(table, {"--format", "json", "--test-threads", "1", "--skip", "plain"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "");
  // The ignored check has a finished event but no started one, and the output of t::prints is
  // absent because it passed. The final counts cover the three selected checks: one passed, one
  // failed, one ignored.
  EXPECT_EQ(normalised(run.out),
            R"({"event":"suite_started","selected":3,"filtered_out":1}
{"event":"check_started","name":"t::prints"}
{"event":"check_finished","name":"t::prints","outcome":"ok","duration":D}
{"event":"check_started","name":"t::throws"}
{"event":"check_finished","name":"t::throws","outcome":"failed","duration":D,"message":"std::runtime_error: boom <&>","output":"\nthread 't::throws' (N) failed with an uncaught exception:\nstd::runtime_error: boom <&>\nno step had passed before it\n"}
{"event":"check_finished","name":"t::ignored","outcome":"ignored","duration":D,"ignore_message":"slow"}
{"event":"suite_finished","outcome":"failed","passed":1,"failed":1,"ignored":1,"measured":0,"filtered_out":1,"duration":D}
)");
}

TEST(JsonReport, ShowOutputAddsTheOutputOfPassedChecks) {
  const auto run = run_harness(table, {"--format=json", "--show-output", "--exact", "t::prints", "plain"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(count_of(normalised(run.out),
                     R"("name":"t::prints","outcome":"ok","duration":D,"output":"said \"hi\"\n"})"),
            1u);
  // With --show-output a check that printed nothing still gets the field, as an empty string.
  EXPECT_EQ(count_of(normalised(run.out), R"("name":"plain","outcome":"ok","duration":D,"output":""})"), 1u);
  EXPECT_EQ(count_of(run.out, "\n"), 6u);  // suite_started, 2 x started and finished, suite_finished
}

TEST(JsonReport, ListingCarriesTheDescriptors) {
  std::array listed{ignored_check("t::ignored", std::nullopt), ignored_check("t::why", "slow"),
                    make_check("t::span", &quiet)};
  // The path holds a single backslash, which the JSON must double.
  listed[2].source_file = "src/a\\b.cpp";
  listed[2].start_line = 10;
  listed[2].start_column = 6;
  listed[2].end_line = 11;
  // The largest 64-bit unsigned value must come out digit for digit; passing it through a
  // floating-point number would round it.
  listed[2].end_column = 18446744073709551615u;
  // Asking for colour must not put escape sequences into the JSON.
  const auto run = run_harness(listed, {"--list", "--format", "json", "--color", "always"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.out,
      R"({"name":"t::ignored","kind":"test","ignored":true,"source_file":"tests/quorl_test/unit.cpp","start_line":1,"start_column":1,"end_line":1,"end_column":1}
{"name":"t::why","kind":"test","ignored":true,"ignore_message":"slow","source_file":"tests/quorl_test/unit.cpp","start_line":1,"start_column":1,"end_line":1,"end_column":1}
{"name":"t::span","kind":"test","ignored":false,"source_file":"src/a\\b.cpp","start_line":10,"start_column":6,"end_line":11,"end_column":18446744073709551615}
)");
  // A filter that matches nothing gives no bytes at all, not even a line with a count.
  EXPECT_EQ(run_harness(listed, {"--list", "--format", "json", "nothing"}).out, "");
}

// The expected document in its normalised form, shared with the XML_OUTPUT_FILE test. The ignored
// check counts among the 4 tests, the failure text appears both as attribute and as content, and
// only the failed check carries its output.
constexpr std::string_view junit_document = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="prog" tests="4" failures="1" errors="0" time="D">
  <testsuite name="prog" tests="4" failures="1" errors="0" skipped="1" time="D" timestamp="TS">
    <testcase classname="t" name="prints" time="D"/>
    <testcase classname="t" name="throws" time="D">
      <failure message="std::runtime_error: boom &lt;&amp;&gt;" type="exception">std::runtime_error: boom &lt;&amp;&gt;</failure>
      <system-out>
thread &apos;t::throws&apos; (N) failed with an uncaught exception:
std::runtime_error: boom &lt;&amp;&gt;
no step had passed before it
</system-out>
    </testcase>
    <testcase classname="t" name="ignored" time="D">
      <skipped message="slow"/>
    </testcase>
    <testcase classname="prog" name="plain" time="D"/>
  </testsuite>
</testsuites>
)";

TEST(JunitReport, OneDocumentInTableOrderWhateverOrderChecksEndIn) {
  // With four workers the checks may end in any order, yet the document must match the one from a
  // single worker exactly.
  for (const char* workers : {"1", "4"}) {
    const auto run = run_harness(table, {"--format", "junit", "--test-threads", workers});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(normalised(run.out), junit_document) << workers;
  }
}

// A check that calls skip() is ignored with the reason it gave, which stands in for the
// descriptor's ignore message; JSON marks it "skipped".
TEST(Skip, ReportedAsIgnoredWithItsReasonInEveryLayout) {
  CheckDescriptor skips = make_check("t::skips", [] {
    std::cout << "before the skip\n";
    // The angle brackets show that the reason is escaped in XML and left alone in JSON.
    quorl_test::skip("no <device>");
  });
  skips.ignore_message = "the descriptor's text";  // not ignored: only the skip's reason shows
  // An empty reason counts as none: the pretty line ends at "ignored" without a comma, and JSON
  // leaves out ignore_message.
  const std::array checks{skips, make_check("t::skips_quietly", [] { quorl_test::skip(""); })};
  const auto pretty = run_harness(checks, {"--test-threads", "1"});
  EXPECT_EQ(pretty.status, 0);
  EXPECT_NE(pretty.out.find("test t::skips ... ignored, no <device>\ntest t::skips_quietly ... ignored\n"),
            std::string::npos)
      << pretty.out;
  EXPECT_NE(pretty.out.find("0 passed; 0 failed; 2 ignored;"), std::string::npos);
  // What the check printed before skipping is not shown, as it did not fail.
  EXPECT_EQ(pretty.out.find("before the skip"), std::string::npos);

  const auto json = run_harness(checks, {"--format", "json", "--test-threads", "1"});
  EXPECT_NE(normalised(json.out).find(R"({"event":"check_finished","name":"t::skips","outcome":"skipped",)"
                                      R"("duration":D,"ignore_message":"no <device>"})"),
            std::string::npos)
      << json.out;
  // The brace straight after the duration proves that no ignore_message follows.
  EXPECT_NE(normalised(json.out).find(R"("name":"t::skips_quietly","outcome":"skipped","duration":D})"),
            std::string::npos);
  EXPECT_NE(json.out.find(R"("passed":0,"failed":0,"ignored":2,)"), std::string::npos);

  const auto junit = run_harness(checks, {"--format", "junit", "--test-threads", "1"});
  EXPECT_NE(junit.out.find("skipped=\"2\""), std::string::npos) << junit.out;
  EXPECT_NE(junit.out.find("<skipped message=\"no &lt;device&gt;\"/>"), std::string::npos);
  EXPECT_NE(junit.out.find("name=\"skips_quietly\" time=\""), std::string::npos);
}

TEST(JunitReport, FailureMessageJoinsEveryLineAndPassedOutputNeedsShowOutput) {
  const std::array checks{make_check("t::prints", &prints), make_check("t::lines", [] {
                            // The text has a blank line, indentation, a tab and trailing space,
                            // each of which the attribute and the element content treat
                            // differently.
                            quorl_test::fail("first line\n\n  second\tline \n");
                          })};
  const auto shown = run_harness(checks, {"--format", "junit", "--show-output"});
  EXPECT_EQ(count_of(shown.out, "<system-out>said &quot;hi&quot;\n</system-out>"), 1u);
  // For the attribute, the lines are trimmed, blank ones dropped and the rest joined by " | ". The
  // tab inside a line becomes a character reference, because an XML parser turns a raw tab in an
  // attribute into a space. The element content keeps the text unchanged.
  EXPECT_EQ(count_of(shown.out,
                     "<failure message=\"first line | second&#9;line\" type=\"assertion\">first line\n\n  "
                     "second\tline \n</failure>"),
            1u)
      << shown.out;
  const auto hidden = run_harness(checks, {"--format", "junit"});
  EXPECT_EQ(count_of(hidden.out, "said"), 0u);
  EXPECT_EQ(count_of(hidden.out, "<testcase classname=\"t\" name=\"prints\" time=\""), 1u);
}

// The class part ends at the last "::" outside angle brackets; a name without one has the
// suite's name as its class.
TEST(JunitReport, ClassnameIsTheNameUpToItsLastSeparatorOutsideAngleBrackets) {
  // In a::b<c::d>::e<f::g> the separators within brackets do not count, so the split falls before
  // e. The last two names have a bracket without its partner, and must still split at their last
  // "::".
  const std::array checks{make_check("repr::test<std::vector<int>>", &quiet),
                          make_check("a::b<c::d>::e<f::g>", &quiet), make_check("x<y::z>", &quiet),
                          make_check("unbalanced>::m::n", &quiet), make_check("ops::operator<", &quiet)};
  const std::string out = run_harness(checks, {"--format", "junit"}).out;
  for (const char* expected :
       {R"(classname="repr" name="test&lt;std::vector&lt;int&gt;&gt;")",
        R"(classname="a::b&lt;c::d&gt;" name="e&lt;f::g&gt;")", R"(classname="prog" name="x&lt;y::z&gt;")",
        R"(classname="unbalanced&gt;::m" name="n")", R"(classname="ops" name="operator&lt;")"}) {
    EXPECT_EQ(count_of(out, expected), 1u) << expected << "\n" << out;
  }
}

TEST(JunitReport, HasNoListing) {
  const auto run = run_harness(table, {"--format", "junit", "--list"});
  EXPECT_EQ(run.status, 101);
  // The combination is refused before anything is written to standard output.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "error: --list cannot be combined with --format junit; use --format json for a machine-readable "
            "listing\n");
}

void sleeps() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

TEST(MachineReports, LongRunningWarningIsAnEventInJsonAndGoesToStandardErrorWithJunit) {
  const std::array slow{make_check("t::slow", &sleeps)};
  detail::Platform platform;
  // The sleep of 200 ms is ten times this threshold, so the warning is due well before the check
  // ends. The warning's text says 60 seconds whatever the threshold is.
  platform.long_running_after = std::chrono::milliseconds(20);
  // Two workers are needed even for one check, since a run with a single worker gives no such
  // warning.
  const auto json = run_harness(slow, {"--format", "json", "--test-threads", "2"}, {}, platform);
  EXPECT_EQ(count_of(json.out, "{\"event\":\"check_long_running\",\"name\":\"t::slow\"}\n"), 1u);
  const auto junit = run_harness(slow, {"--format", "junit", "--test-threads", "2"}, {}, platform);
  EXPECT_EQ(junit.err, "test t::slow has been running for over 60 seconds\n");
  // In junit the warning must stay off standard output, where it would break the XML document.
  EXPECT_EQ(count_of(junit.out, "running"), 0u);
}

TEST(Sharding, TheEnvironmentSplitsTheSelectionAndTouchesTheStatusFile) {
  // The process id keeps test programs running at the same time from sharing the file.
  const std::string status = ::testing::TempDir() + "quorl_shard_status_" + std::to_string(::getpid());
  // Removing any leftover first means that the file's existence later proves this run made it.
  std::filesystem::remove(status);
  const auto run = run_harness(table, {"--test-threads", "1", "--skip", "t::prints"},
                               {.total_shards = "2", .shard_index = "1", .shard_status_file = status});
  // The failing check falls to the other shard, so this one succeeds.
  EXPECT_EQ(run.status, 0) << run.err;
  // After the filter: t::throws, t::ignored, plain; shard 1 of 2 keeps the second.
  EXPECT_EQ(count_of(run.out, "\nrunning 1 test\ntest t::ignored ... ignored, slow\n"), 1u);
  // The filtered count adds both causes: one check removed by --skip and two left to the other
  // shard.
  EXPECT_EQ(count_of(run.out, "0 passed; 0 failed; 1 ignored; 0 measured; 3 filtered out;"), 1u);
  EXPECT_TRUE(std::filesystem::exists(status));
  std::filesystem::remove(status);

  const auto bad =
      run_harness(table, {}, {.total_shards = "2", .shard_index = "2", .shard_status_file = status});
  EXPECT_EQ(bad.status, 101);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "error: the environment setting TEST_SHARD_INDEX is \"2\", but it should be a whole number below "
            "TEST_TOTAL_SHARDS (2)\n");
  EXPECT_FALSE(std::filesystem::exists(status));  // nothing changes on bad input
}

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected document.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(XmlOutputFile, TheJunitDocumentBesideAnyLayout) {
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                     ("quorl_xml_output_" + std::to_string(::getpid()) + ".xml");
  for (const char* format : {"pretty", "json", "junit"}) {
    // Without this, the document left by the previous format could pass for the one this run
    // should write.
    std::filesystem::remove(file);
    // Colour is forced on to show that none of it reaches the file, even when the layout on
    // standard output uses it.
    const auto run =
        run_harness(table, {"--format", format, "--color", "always"}, {.xml_output_file = file.string()});
    EXPECT_EQ(run.status, 101) << format;
    EXPECT_EQ(normalised(read_file(file)), junit_document) << format;
    // With junit chosen as the layout too, the same document goes both to standard output and to
    // the file.
    if (std::string_view(format) == "junit") {
      EXPECT_EQ(normalised(run.out), junit_document);
    }
  }
  std::filesystem::remove(file);
}

// A global, because the check's body is a plain function without arguments; it must be set before
// the run starts.
std::filesystem::path vanishing_directory;

void removes_the_report_directory() { std::filesystem::remove_all(vanishing_directory); }

TEST(XmlOutputFile, AFailedWriteAtTheEndIsAnErrorWithStatus101) {
  vanishing_directory =
      std::filesystem::path(::testing::TempDir()) / ("quorl_vanishing_" + std::to_string(::getpid()));
  // The directory exists when the run starts and is removed by the check itself, so the write
  // fails only once the checks are done.
  std::filesystem::create_directory(vanishing_directory);
  const std::string file = (vanishing_directory / "report.xml").string();
  const std::array checks{make_check("t::removes_the_directory", &removes_the_report_directory)};
  const auto run = run_harness(checks, {}, {.xml_output_file = file});
  EXPECT_EQ(run.status, 101);
  // The summary still says ok, as the check passed; the failed write shows in the exit status and
  // on standard error.
  EXPECT_EQ(count_of(run.out, "test result: ok. 1 passed;"), 1u);
  EXPECT_EQ(run.err, "error: cannot write the JUnit report to XML_OUTPUT_FILE \"" + file +
                         "\": No such file or directory\n");
  // The failed write must not create the directory again.
  EXPECT_FALSE(std::filesystem::exists(vanishing_directory));
}

}  // namespace
}  // namespace quorl_test
