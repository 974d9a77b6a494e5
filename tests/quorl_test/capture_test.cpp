// Per-check output capture with checks running in parallel: every stream, spawned
// threads, order within a check, nothing in another check's section, and capture off.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "harness_test_support.hpp"

namespace quorl_test {
namespace {

using testing::make_check;
using testing::run_harness;

// Runs a table of eight checks through the harness in-process and compares each check's section of
// the report with text worked out separately for it. writes_everywhere and expected_output are two
// halves of one contract: a change to the lines, their order or the ending in one must be made in
// the other. A second table, with one check that prints and then fails, shows where the failure
// text lands and what a run without capture leaves out.
constexpr int lines_per_check = 40;

// Check N writes lines "N:i" through all the captured streams in turn, the odd ones from a
// thread it spawns, and ends with a line of its own.
template <int N>
void writes_everywhere() {
  for (int i = 0; i < lines_per_check; ++i) {
    switch (i % 5) {
      case 0:
        std::cout << N << ':' << i << '\n';
        break;
      case 1:
        std::cerr << N << ':' << i << '\n';
        break;
      case 2:
        std::clog << N << ':' << i << std::endl;
        break;
      case 3:
        std::printf("%d:%d\n", N, i);
        break;
      case 4:
        std::fprintf(stderr, "%d:%d\n", N, i);
        break;
    }
  }
  std::thread helper = spawn([] { std::puts(("spawned " + std::to_string(N)).c_str()); });
  // The join must come before the last write, or the spawned line could land after "end" and break
  // the fixed order.
  helper.join();
  std::fwrite("end\n", 1, 4, stdout);
}

std::string expected_output(int n) {
  std::string text;
  for (int i = 0; i < lines_per_check; ++i) text += std::to_string(n) + ":" + std::to_string(i) + "\n";
  return text + "spawned " + std::to_string(n) + "\nend\n";
}

const std::array capture_table{
    make_check("cap::c0", &writes_everywhere<0>), make_check("cap::c1", &writes_everywhere<1>),
    make_check("cap::c2", &writes_everywhere<2>), make_check("cap::c3", &writes_everywhere<3>),
    make_check("cap::c4", &writes_everywhere<4>), make_check("cap::c5", &writes_everywhere<5>),
    make_check("cap::c6", &writes_everywhere<6>), make_check("cap::c7", &writes_everywhere<7>)};

std::string section_of(const std::string& report, int n) {
  const std::string head = "---- cap::c" + std::to_string(n) + " stdout ----\n";
  const auto start = report.find(head);
  if (start == std::string::npos) return "<missing>";
  // The body runs up to the next section's heading, or up to the list of successes for the last
  // section. Both markers begin with a newline that is cut off, so the check's own final newline
  // stays in the result.
  const auto body = start + head.size();
  return report.substr(body, report.find("\n---- ", body) == std::string::npos
                                 ? report.find("\n\nsuccesses:", body) - body
                                 : report.find("\n---- ", body) - body);
}

TEST(Capture, EachCheckGetsExactlyItsOwnOutputInOrder) {
  for (const char* workers : {"1", "4"}) {
    // The checks all pass, so --show-output is needed to get their sections into the report.
    const auto run = run_harness(capture_table, {"--show-output", "--test-threads", workers});
    EXPECT_EQ(run.status, 0) << run.err;
    for (int n = 0; n < static_cast<int>(capture_table.size()); ++n) {
      EXPECT_EQ(section_of(run.out, n) + "\n", expected_output(n) + "\n") << "check " << n << ", " << workers;
    }
  }
}

TEST(Capture, TheStreamsAreRestoredAfterTheRun) {
  FILE* const before_out = stdout;
  FILE* const before_err = stderr;
  std::streambuf* const before_cout = std::cout.rdbuf();
  (void)run_harness(capture_table, {"cap::c0"});
  EXPECT_EQ(stdout, before_out);
  EXPECT_EQ(stderr, before_err);
  EXPECT_EQ(std::cout.rdbuf(), before_cout);
}

void fails_after_output() {
  std::cout << "some output\n";
  fail("it broke");
}

const std::array failing_table{make_check("cap::fails", &fails_after_output)};

TEST(Capture, FailureTextFollowsTheCheckOutputInItsSection) {
  const auto run = run_harness(failing_table, {});
  EXPECT_EQ(run.status, 101);
  // The match stops at the opening parenthesis because the number after it differs between runs.
  EXPECT_NE(run.out.find("---- cap::fails stdout ----\nsome output\n\nthread 'cap::fails' ("),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nit broke\n"), std::string::npos);
}

TEST(Capture, OffMeansNoSectionsAndSoDoesTheSetting) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto flag = run_harness(failing_table, {"--no-capture"});
  const auto setting = run_harness(failing_table, {}, {.no_capture = "1"});
  // Both captures end before the first expectation, so that a failed expectation prints to the
  // real streams.
  const std::string real_out = ::testing::internal::GetCapturedStdout();
  const std::string real_err = ::testing::internal::GetCapturedStderr();
  for (const auto& run : {flag, setting}) {
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out.find("---- cap::fails stdout ----"), std::string::npos);
    // The two headings follow each other directly: the first block, which would hold the sections,
    // is empty, and the second lists the names.
    EXPECT_NE(run.out.find("\nfailures:\n\nfailures:\n    cap::fails\n"), std::string::npos) << run.out;
  }
  // One copy comes from the run with the flag and one from the run with the setting.
  EXPECT_EQ(real_out, "some output\nsome output\n");
  EXPECT_EQ(testing::count_of(real_err, "\nit broke\n"), 2u);
  // "0" keeps capture on.
  EXPECT_NE(run_harness(failing_table, {}, {.no_capture = "0"}).out.find("---- cap::fails stdout ----"),
            std::string::npos);
}

}  // namespace
}  // namespace quorl_test
