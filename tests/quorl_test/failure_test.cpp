// Failure texts: must-succeed and equality messages, exceptions, failures on spawned
// threads, the expected-failure settings, the stack-trace hint and stack traces.
#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>

#include "harness_test_support.hpp"
#include "quorl_test/run/failure.hpp"

// Exported, so that stack traces can name it.
namespace failure_test_exported {
// Runs small checks that fail, throw, pass or swallow a failure, and searches the harness's report
// for the exact texts they must produce. Most tests build a table, hand it to run_harness and look
// at the report and the status, which is 101 when a check failed. message_of is the short way for
// a single check, and expecting builds one that is meant to fail. The stack-trace hint and the
// backtrace mode outlive a run, so the tests that depend on the hint reset it first.
void unequal_words() { quorl_test::assert_eq(std::uint32_t{1}, std::uint32_t{2}); }
}  // namespace failure_test_exported

namespace quorl_test {
namespace {

using testing::count_of;
using testing::make_check;
using testing::run_harness;

struct Oops {
  int code;
};
// It stands in the namespace of Oops so that argument-dependent lookup finds it from the harness's
// code; the "Oops(7)" in the expected message comes from here.
std::ostream& operator<<(std::ostream& out, const Oops& oops) { return out << "Oops(" << oops.code << ")"; }

void must_succeed_on_error() { (void)must_succeed(std::expected<int, Oops>(std::unexpected(Oops{7}))); }
void must_succeed_on_value() {
  // Adding 1 to the result shows that the contained value is handed back: 41 + 1 = 42. The void
  // form below has no value to return and only has to go through.
  assert_eq(must_succeed(std::expected<int, Oops>(41)) + 1, 42);
  must_succeed(std::expected<void, Oops>());
}
// std::uint8_t is a character type to a stream, so this pair shows that the message prints the
// numbers 255 and 0 instead of raw bytes.
void unequal_bytes() { assert_eq(std::uint8_t{255}, std::uint8_t{0}); }
// The newline at the end must appear escaped in the message; printed raw, it would break the
// layout of one line per value.
void unequal_strings() { assert_eq(std::string("got"), std::string("want\n")); }
void throws_logic_error() { throw std::logic_error("bad logic"); }
void throws_an_int() { throw 3; }
void spawned_fails() {
  std::thread t = spawn([] { fail("from the spawned thread"); });
  // The join returns normally and so does the check, so the failure can only reach the verdict
  // through what the spawned thread recorded.
  t.join();
}
void spawned_throws() {
  std::thread t = spawn([] { throw std::runtime_error("spawned boom"); });
  t.join();
}
// A step that fails on a thread of std::async reaches the check through the future (and,
// under LeakSanitizer, leaves nothing behind on that thread).
void fails_through_a_future() {
  // get() rethrows on the check's own thread what the lambda threw, so the failure leaves the
  // check like one of its own.
  std::async(std::launch::async, [] { fail("from a future"); }).get();
}
// A check's own catch of std::exception does not swallow a failing step.
void catches_std_exceptions() {
  try {
    fail("still fails");
  } catch (const std::exception&) {
  }
}

// Code under test that catches everything, around a step that fails.
void swallows_a_failure() {
  try {
    fail("swallowed");
  } catch (...) {
  }
}
void swallows_then_skips() {
  swallows_a_failure();
  // The skip comes after a failed step, so the check must still be reported as failed and not as
  // ignored.
  skip("not a way out");
}
void swallows_on_a_spawned_thread() { spawn(&swallows_a_failure).join(); }

CheckDescriptor expecting(std::string_view name, void (*body)(), ExpectedFailure expected) {
  // make_check leaves the expected failure empty; only this copy of the descriptor is changed.
  CheckDescriptor check = make_check(name, body);
  check.expected_failure = expected;
  return check;
}

std::string message_of(void (*body)()) {
  const std::array table{make_check("f::check", body)};
  return run_harness(table, {}).out;
}

TEST(Failure, MustSucceedShowsTheErrorThroughItsStreamOperator) {
  const std::string out = message_of(&must_succeed_on_error);
  EXPECT_NE(out.find("\nthread 'f::check' ("), std::string::npos);
  // The match ends at the colon before the line number, so moving code within this file does not
  // break the test.
  EXPECT_NE(out.find(") failed at tests/quorl_test/failure_test.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find(":\na step that had to succeed returned an error: Oops(7)\n"), std::string::npos) << out;
  EXPECT_NE(message_of(&must_succeed_on_value).find("f::check ... ok"), std::string::npos);
}

TEST(Failure, EqualityMessageHasThreeAlignedLines) {
  EXPECT_NE(message_of(&unequal_bytes).find("assertion `left == right` failed\n  left: 255\n right: 0\n"),
            std::string::npos);
  EXPECT_NE(message_of(&unequal_strings).find("  left: \"got\"\n right: \"want\\n\"\n"), std::string::npos);
}

TEST(Failure, ExceptionsFailTheCheckAndTheRunGoesOn) {
  const std::array table{make_check("f::logic", &throws_logic_error), make_check("f::int", &throws_an_int),
                         make_check("f::fine", [] {})};
  const auto run = run_harness(table, {"--test-threads", "1"});
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.out.find("failed with an uncaught exception:\nstd::logic_error: bad logic\n"
                         "no step had passed before it\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("failed with an uncaught exception:\nint: 3\nno step had passed before it\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("test f::fine ... ok\n"), std::string::npos);
  EXPECT_NE(run.out.find("1 passed; 2 failed"), std::string::npos);
}

TEST(Failure, FailuresOnSpawnedThreadsFailTheCheck) {
  const std::array table{
      make_check("f::spawned_fails", &spawned_fails), make_check("f::spawned_throws", &spawned_throws),
      make_check("f::catches", &catches_std_exceptions), make_check("f::future", &fails_through_a_future)};
  const auto run = run_harness(table, {"--test-threads", "1"});
  // The four include f::catches, whose handler for std::exception does not stop the failed step.
  EXPECT_EQ(count_of(run.out, " ... FAILED\n"), 4u) << run.out;
  EXPECT_NE(run.out.find("\nfrom the spawned thread\n"), std::string::npos);
  EXPECT_NE(run.out.find("uncaught exception:\nstd::runtime_error: spawned boom\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nstill fails\n"), std::string::npos);
}

TEST(Failure, AFailedStepFailsTheCheckEvenWhenTheCheckCatchesIt) {
  const std::array table{
      make_check("c::returns", &swallows_a_failure), make_check("c::skips", &swallows_then_skips),
      make_check("c::spawned", &swallows_on_a_spawned_thread),
      expecting("c::expected", &swallows_a_failure, {ExpectedFailure::Kind::containing, "swallowed"})};
  // A single worker keeps the results in table order, which the search below needs because it
  // matches four result lines in a row.
  const auto run = run_harness(table, {"--test-threads", "1"});
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.out.find("test c::returns ... FAILED\ntest c::skips ... FAILED\ntest c::spawned ... FAILED\n"
                         "test c::expected ... ok\n"),
            std::string::npos)
      << run.out;
  // The three notes belong to the checks reported as FAILED. c::expected swallows its failure too,
  // but it was meant to fail with that text, so it passes.
  EXPECT_EQ(count_of(run.out,
                     "\nnote: the check caught the failure of a step and went on; it fails all the same\n"),
            3u)
      << run.out;
  EXPECT_NE(run.out.find("1 passed; 3 failed; 0 ignored"), std::string::npos) << run.out;
}

TEST(Failure, ExpectedFailureSettings) {
  using Kind = ExpectedFailure::Kind;
  // A check that is expected to fail and passes counts as failed. With a required text, the
  // failure must also contain it: "bad log" is part of "bad logic" and is accepted, while "other"
  // is not.
  const std::array table{
      expecting("e::any_fails", &unequal_bytes, {Kind::any, {}}),
      expecting("e::any_passes", [] {}, {Kind::any, {}}),
      expecting("e::containing_found", &throws_logic_error, {Kind::containing, "bad log"}),
      expecting("e::containing_missing", &throws_logic_error, {Kind::containing, "other"}),
      expecting("e::containing_passes", [] {}, {Kind::containing, "x"}),
  };
  const auto run = run_harness(table, {"--test-threads", "1"});
  // All five searches are joined into one condition, so a mismatch prints the report once.
  EXPECT_EQ(run.out.find("test e::any_fails ... ok\n") != std::string::npos &&
                run.out.find("test e::any_passes ... FAILED\n") != std::string::npos &&
                run.out.find("test e::containing_found ... ok\n") != std::string::npos &&
                run.out.find("test e::containing_missing ... FAILED\n") != std::string::npos &&
                run.out.find("test e::containing_passes ... FAILED\n") != std::string::npos,
            true)
      << run.out;
  EXPECT_EQ(run.status, 101);
}

TEST(Failure, TheHintComesWithTheFirstStepFailureOnly) {
  // Tests that ran earlier in this process may already have used up the hint, and the count of one
  // below would then be zero.
  detail::reset_backtrace_hint_for_tests();
  const std::array table{make_check("h::a", &unequal_bytes), make_check("h::b", &unequal_bytes),
                         make_check("h::c", &must_succeed_on_error)};
  // With two workers, failures can happen at the same time, and still just one of the three may
  // carry the hint.
  const auto run = run_harness(table, {"--test-threads", "2"});
  EXPECT_EQ(count_of(run.out, "note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n"), 1u);
  // Later runs in the same process do not repeat it.
  EXPECT_EQ(count_of(run_harness(table, {}).out, "QUORL_BACKTRACE"), 0u);
}

TEST(Failure, StackTracesReplaceTheHint) {
  detail::reset_backtrace_hint_for_tests();
  const std::array table{make_check("b::check", &failure_test_exported::unequal_words)};
  for (const char* setting : {"1", "full"}) {
    const auto run = run_harness(table, {}, {.backtrace = setting});
    // The trace must follow the last line of the equality message directly, with its frames
    // numbered from 0.
    EXPECT_NE(run.out.find(" right: 2\nstack backtrace:\n  0: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(": failure_test_exported::unequal_words()\n"), std::string::npos)
        << "the check's frame is named:\n"
        << run.out;
    EXPECT_EQ(run.out.find("QUORL_BACKTRACE"), std::string::npos);
  }
  const auto off = run_harness(table, {}, {.backtrace = "0"});
  EXPECT_EQ(off.out.find("stack backtrace:"), std::string::npos);
  // The mode is not tied to one run, so it is left off for the tests that come after this one in
  // the process.
  detail::set_backtrace_mode(detail::BacktraceMode::off);
}

}  // namespace
}  // namespace quorl_test
