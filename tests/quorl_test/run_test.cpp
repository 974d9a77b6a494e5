// The harness's run as a whole, in-process: scheduling and the worker limit, threads and
// their names, the would-block fallback and other thread-creation failures, the
// long-running warning, report write errors, settings and exit statuses.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "harness_test_support.hpp"
#include "quorl_test/run/thread_name.hpp"

namespace quorl_test {
namespace {

using testing::count_of;
using testing::make_check;
using testing::run_harness;

// Concurrency probe shared by the checks of one test.
std::atomic<int> active{0};
std::atomic<int> most_active{0};
std::mutex order_mutex;
std::vector<int> start_order;

void reset_probe() {
  active = 0;
  most_active = 0;
  const std::lock_guard lock(order_mutex);
  start_order.clear();
}

template <int N>
void probed() {
  {
    const std::lock_guard lock(order_mutex);
    start_order.push_back(N);
  }
  const int now = ++active;
  int seen = most_active.load();
  while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  --active;
}

const std::array probe_table{
    make_check("p::c0", &probed<0>), make_check("p::c1", &probed<1>), make_check("p::c2", &probed<2>),
    make_check("p::c3", &probed<3>), make_check("p::c4", &probed<4>), make_check("p::c5", &probed<5>),
    make_check("p::c6", &probed<6>), make_check("p::c7", &probed<7>), make_check("p::c8", &probed<8>)};

TEST(Run, NeverMoreThanTheWorkerCountAtOnce) {
  reset_probe();
  const auto run = run_harness(probe_table, {"--test-threads", "3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_LE(most_active.load(), 3);
  EXPECT_GE(most_active.load(), 2);  // they do overlap
  EXPECT_EQ(count_of(run.out, " ... ok\n"), probe_table.size());
}

TEST(Run, OneWorkerRunsInTableOrderOneAfterAnother) {
  reset_probe();
  const auto run = run_harness(probe_table, {}, {.test_threads = "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(most_active.load(), 1);
  EXPECT_EQ(start_order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

std::mutex seen_mutex;
std::vector<pthread_t> seen_threads;
std::vector<std::string> seen_names;

void records_its_thread() {
  const std::lock_guard lock(seen_mutex);
  seen_threads.push_back(pthread_self());
  seen_names.push_back(detail::current_os_thread_name());
}

const std::array thread_table{make_check("threads::a_long_check_name_for_the_os", &records_its_thread),
                              make_check("threads::b", &records_its_thread)};

void clear_seen() {
  const std::lock_guard lock(seen_mutex);
  seen_threads.clear();
  seen_names.clear();
}

TEST(Run, EachCheckOnANewThreadNamedAfterIt) {
  clear_seen();
  const auto run = run_harness(thread_table, {"--test-threads", "1"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(seen_threads.size(), 2u);
  EXPECT_FALSE(pthread_equal(seen_threads[0], pthread_self()));
  EXPECT_FALSE(pthread_equal(seen_threads[1], pthread_self()));
  EXPECT_EQ(seen_names, (std::vector<std::string>{"threads::a_long", "threads::b"}));
}

int refuse_for_now(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
int refuse_for_good(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EPERM; }

TEST(Run, WouldBlockRunsTheCheckOnTheHarnessThread) {
  clear_seen();
  const std::string name_before = detail::current_os_thread_name();
  const auto run = run_harness(thread_table, {"--test-threads", "2"}, {}, {.create_thread = &refuse_for_now});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(seen_threads.size(), 2u);
  EXPECT_TRUE(pthread_equal(seen_threads[0], pthread_self()));
  EXPECT_EQ(seen_names[1], "threads::b");                    // named after the check meanwhile
  EXPECT_EQ(detail::current_os_thread_name(), name_before);  // and given its name back
  EXPECT_EQ(count_of(run.out, " ... ok\n"), 2u);
}

TEST(Run, AnyOtherThreadFailureStopsTheHarness) {
  clear_seen();
  const auto run = run_harness(thread_table, {}, {}, {.create_thread = &refuse_for_good});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "error: failed to spawn thread to run test: Operation not permitted\n");
  EXPECT_TRUE(seen_threads.empty());
  EXPECT_EQ(run.out.find("test result"), std::string::npos);
}

// Refuses the `Nth` thread creation of a run for lack of memory.
std::atomic<int> creations{0};
template <int Nth>
int nth_refused(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  if (++creations == Nth) return ENOMEM;
  return pthread_create(thread, attributes, start, argument);
}

TEST(Run, AThreadFailureWaitsForTheChecksAlreadyRunning) {
  reset_probe();
  creations = 0;
  const auto run = run_harness(probe_table, {"--test-threads", "4"}, {}, {.create_thread = &nth_refused<2>});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "error: failed to spawn thread to run test: Cannot allocate memory\n");
  EXPECT_EQ(start_order, std::vector<int>{0});  // the first ran to its end; nothing after
  EXPECT_EQ(active.load(), 0);
}

// With more checks than workers, the threads after the first ones are created on the
// harness's launcher threads, whose failures come back later.
TEST(Run, AThreadFailureOnALauncherStopsTheRunToo) {
  reset_probe();
  creations = 0;
  const auto run = run_harness(probe_table, {"--test-threads", "2"}, {}, {.create_thread = &nth_refused<6>});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "error: failed to spawn thread to run test: Cannot allocate memory\n");
  EXPECT_EQ(run.out.find("test result"), std::string::npos);
  EXPECT_EQ(active.load(), 0) << "the checks already running are waited for";
  const std::lock_guard lock(order_mutex);
  EXPECT_EQ(std::count(start_order.begin(), start_order.end(), 5), 0) << "the refused check never ran";
  EXPECT_LT(start_order.size(), probe_table.size());
}

// The first creation a launcher makes takes longer than the time limit, then fails.
int slow_then_refused(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                      void* argument) {
  if (++creations == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return EPERM;
  }
  return pthread_create(thread, attributes, start, argument);
}

void naps() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// A check whose time limit passes while a launcher is still creating its thread is reported
// at its limit; the failed creation that follows neither runs it nor counts it again, during
// the run or after it, when only checks past their limit are waited for.
TEST(Run, ACheckTimedOutBeforeItsThreadWasCreatedIsNotCountedTwice) {
  const std::array few{make_check("late::a", &naps), make_check("late::b", &naps),
                       make_check("late::c", &naps)};
  const auto table =
      std::array{make_check("late::a", &naps), make_check("late::b", &naps), make_check("late::c", &naps),
                 make_check("late::d", &naps), make_check("late::e", &naps), make_check("late::f", &naps),
                 make_check("late::g", &naps), make_check("late::h", &naps), make_check("late::i", &naps),
                 make_check("late::j", &naps), make_check("late::k", &naps), make_check("late::l", &naps),
                 make_check("late::m", &naps), make_check("late::n", &naps), make_check("late::o", &naps),
                 make_check("late::p", &naps)};
  // Waits for the threads still running instead of ending the process.
  const detail::Platform platform{.create_thread = &slow_then_refused, .end_process = [](int) {}};

  // The refusal comes after the run: the report is complete, and the run waits for it.
  creations = 0;
  const auto after = run_harness(few, {"--test-threads", "2", "--time-limit", "0.1"}, {}, platform);
  EXPECT_EQ(after.status, 101);
  EXPECT_EQ(count_of(after.out, "test late::c ... FAILED\n"), 1u) << after.out;
  EXPECT_NE(after.out.find("2 passed; 1 failed;"), std::string::npos) << after.out;

  // The refusal comes while checks still start: it stops the run, which waits for the
  // running ones.
  creations = 0;
  const auto during = run_harness(table, {"--test-threads", "2", "--time-limit", "0.1"}, {}, platform);
  EXPECT_EQ(during.status, 101);
  EXPECT_EQ(during.err, "error: failed to spawn thread to run test: Operation not permitted\n");
  EXPECT_EQ(count_of(during.out, "test late::c ... FAILED\n"), 1u) << during.out;
}

void fails_now() { quorl_test::fail("stop"); }

const std::array fail_fast_table{make_check("ff::a", &probed<0>), make_check("ff::b", &fails_now),
                                 make_check("ff::c", &probed<2>), make_check("ff::d", &probed<3>)};

// Also when the checks run on the harness's own thread because threads are refused.
TEST(Run, FailFastStartsNoCheckAfterTheFirstFailure) {
  for (const detail::Platform platform :
       {detail::Platform{}, detail::Platform{.create_thread = &refuse_for_now}}) {
    reset_probe();
    const auto run = run_harness(fail_fast_table, {"--test-threads", "1", "--fail-fast"}, {}, platform);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(start_order, std::vector<int>{0});
    EXPECT_EQ(count_of(run.out, "test ff::"), 2u) << run.out;
    EXPECT_EQ(count_of(run.out,
                       "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"),
              1u);
    EXPECT_TRUE(run.out.ends_with("s\n2 checks were not run because of --fail-fast\n\n")) << run.out;
  }
  reset_probe();
  EXPECT_EQ(run_harness(fail_fast_table, {"--test-threads", "1"}).status, 101);
  EXPECT_EQ(start_order, (std::vector<int>{0, 2, 3})) << "without it every check runs";
}

void sleeps_a_while() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
void quick() {}

const std::array slow_table{make_check("slow::sleeper", &sleeps_a_while), make_check("slow::quick", &quick)};

TEST(Run, LongRunningChecksAreReportedOnceWithSeveralWorkers) {
  const detail::Platform platform{.long_running_after = std::chrono::milliseconds(100)};
  const auto run = run_harness(slow_table, {"--test-threads", "2"}, {}, platform);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(count_of(run.out, "test slow::sleeper has been running for over 60 seconds\n"), 1u);
  EXPECT_EQ(count_of(run.out, "quick has been running"), 0u);
  const auto warning = run.out.find("has been running");
  EXPECT_LT(warning, run.out.find("test slow::sleeper ... ok\n"));  // it kept running
  EXPECT_GT(warning, run.out.find("test slow::quick ... ok\n"));
}

TEST(Run, NoLongRunningWarningWithOneWorker) {
  const detail::Platform platform{.long_running_after = std::chrono::milliseconds(50)};
  const auto run = run_harness(slow_table, {"--test-threads", "1"}, {}, platform);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(count_of(run.out, "has been running"), 0u);
}

// A check past its limit is reported at once and its worker goes on to the next check;
// the process would end without it, and an end that returns makes the run wait for it, so
// that nothing the thread uses goes away under it.
std::atomic<int> ended_with{-1};
TEST(Run, ACheckPastItsTimeLimitFailsAndTheRunGoesOnWithoutIt) {
  ended_with = -1;
  const detail::Platform platform{.end_process = [](int status) { ended_with = status; }};
  const auto run = run_harness(slow_table, {"--test-threads", "1", "--time-limit", "0.05"}, {}, platform);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(ended_with.load(), 101) << "the report was complete while the sleeper still ran";
  EXPECT_NE(run.out.find("test slow::sleeper ... FAILED\ntest slow::quick ... ok\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(") passed its time limit:\nthe check ran for more than 0.05 seconds\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("1 passed; 1 failed;"), std::string::npos);

  ended_with = -1;
  const auto in_time = run_harness(slow_table, {"--time-limit", "5"}, {}, platform);
  EXPECT_EQ(in_time.status, 0) << in_time.out;
  EXPECT_EQ(ended_with.load(), -1) << "nothing was left running";

  // A check past its limit is a failure for --fail-fast too: nothing starts after it.
  ended_with = -1;
  const auto halted =
      run_harness(slow_table, {"--test-threads", "1", "--time-limit", "0.05", "--fail-fast"}, {}, platform);
  EXPECT_EQ(halted.status, 101);
  EXPECT_EQ(ended_with.load(), 101);
  EXPECT_EQ(halted.out.find("test slow::quick"), std::string::npos) << halted.out;
  EXPECT_NE(halted.out.find("0 passed; 1 failed;"), std::string::npos) << halted.out;
  EXPECT_TRUE(halted.out.ends_with("s\n1 check was not run because of --fail-fast\n\n")) << halted.out;
}

// Fails with ENOSPC from the `fail_at`-th write on.
class FullSink final : public detail::OutputSink {
 public:
  explicit FullSink(int fail_at) : fail_at_(fail_at) {}
  std::string text;

 private:
  std::expected<void, detail::OutputError> put(std::string_view bytes) override {
    if (++writes_ >= fail_at_) return std::unexpected(detail::OutputError{ENOSPC});
    text.append(bytes);
    return {};
  }
  int fail_at_;
  int writes_ = 0;
};

TEST(Run, AWriteErrorOnTheReportStopsTheRunWithStatus101) {
  for (const int fail_at : {1, 2, 4}) {
    reset_probe();
    FullSink out(fail_at);
    detail::StringSink err;
    std::vector<std::string_view> args{"prog", "--test-threads", "1"};
    const int status =
        detail::run_main(args, probe_table, {}, detail::Streams{out, err, false}, detail::Platform{});
    EXPECT_EQ(status, 101);
    EXPECT_EQ(err.text, "error: io error when listing tests: No space left on device\n");
    EXPECT_LT(start_order.size(), probe_table.size()) << "no check starts after the error";
    EXPECT_EQ(active.load(), 0) << "running checks are waited for";
  }
}

TEST(Run, StatusIsZeroForAnEmptySelection) {
  const auto run = run_harness(probe_table, {"--exact", "p::c"});
  EXPECT_EQ(run.status, 0);
  const std::string expected =
      "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; "
      "finished in ";
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(run.out.ends_with("s\n\n"));
}

TEST(Run, DuplicateNamesInTheTableAreRefused) {
  const std::array twice{make_check("d::same", &quick), make_check("d::same", &quick)};
  const auto run = run_harness(twice, {});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "error: the check table holds the name d::same more than once\n");
  EXPECT_TRUE(run.out.empty());
}

TEST(Run, CountLinesUseTheSingularForOne) {
  EXPECT_NE(run_harness(slow_table, {"quick"}).out.find("\nrunning 1 test\n"), std::string::npos);
  EXPECT_EQ(run_harness(slow_table, {"--list", "quick"}).out, "slow::quick: test\n\n1 test, 0 benchmarks\n");
}

}  // namespace
}  // namespace quorl_test
