// Faults around the checks, in-process: a non-standard exception on a spawned thread,
// checks that block past the warning time while others wait for a worker, and thread
// creation refused now and then, with output capture and spawned threads throughout, and a
// child that a check forks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness_test_support.hpp"

namespace quorl_test {
namespace {

using testing::count_of;
using testing::make_check;
using testing::run_harness;

// What the report shows between "---- NAME stdout ----\n" and the next section or block.
std::string section_of(const std::string& report, std::string_view name) {
  const std::string head = "---- " + std::string(name) + " stdout ----\n";
  const auto start = report.find(head);
  if (start == std::string::npos) return "<no section>";
  const auto body = start + head.size();
  std::size_t end = report.size();
  for (const char* next : {"\n---- ", "\n\nsuccesses:\n", "\n\nfailures:\n"}) {
    end = std::min(end, report.find(next, body));
  }
  return report.substr(body, end - body);
}

struct NotAnException {
  int code;
};

void spawned_throws_non_standard() {
  std::cout << "before\n";
  std::thread worker = spawn([] {
    std::printf("on the thread\n");
    throw NotAnException{7};
  });
  worker.join();
  std::cerr << "after the join\n";
}

void prints_and_passes() { std::puts("fine"); }

// A child that a check forks inherits the handlers of crashes and exits; its exit is its
// own, with the status it asked for, not an end of the run. quick_exit() takes the same
// handler as exit(), without the leak check that LeakSanitizer makes at exit(), which
// would find this test process's objects in the child.
void forks_a_child_that_exits() {
  const pid_t child = fork();
  if (child == 0) std::quick_exit(3);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  assert_eq(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3);
}

TEST(Faults, AChildThatACheckForksEndsAsItAsks) {
  const std::array checks{make_check("fork::child_exits", &forks_a_child_that_exits)};
  for (const bool isolate : {false, true}) {
    const auto run = isolate ? run_harness(checks, {"--test-threads", "1", "--isolate"})
                             : run_harness(checks, {"--test-threads", "1"});
    EXPECT_EQ(run.status, 0) << isolate << run.out << run.err;
    EXPECT_EQ(run.err.find("could not be completed"), std::string::npos) << isolate << run.err;
  }
}

TEST(Faults, NonStandardExceptionOnASpawnedThreadFailsOnlyItsCheck) {
  const std::array table{make_check("x::spawned_throws", &spawned_throws_non_standard),
                         make_check("x::fine", &prints_and_passes)};
  const auto run = run_harness(table, {"--show-output", "--test-threads", "2"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(count_of(run.out, "test x::spawned_throws ... FAILED\n"), 1u) << run.out;
  EXPECT_EQ(count_of(run.out, "test x::fine ... ok\n"), 1u);
  const std::string section = section_of(run.out, "x::spawned_throws");
  EXPECT_TRUE(section.starts_with("before\non the thread\n\nthread 'x::spawned_throws' (")) << section;
  EXPECT_TRUE(
      section.ends_with(") failed with an uncaught exception:\n"
                        "quorl_test::(anonymous namespace)::NotAnException\n"
                        "no step had passed before it\n"
                        "after the join\n"))
      << section;
  EXPECT_EQ(section_of(run.out, "x::fine"), "fine\n");
  EXPECT_NE(run.out.find("1 passed; 1 failed"), std::string::npos);
}

// Blocks well past the (injected) warning time, printing before and after.
void blocks() {
  std::cout << "blocking\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  std::fprintf(stderr, "unblocked\n");
}

const std::array blocking_table{make_check("b::blocks_1", &blocks), make_check("b::blocks_2", &blocks),
                                make_check("b::waits_1", &prints_and_passes),
                                make_check("b::waits_2", &prints_and_passes)};

// The warning time leaves a check that waited for a worker a wide margin to end in: under
// a loaded sanitizer build, its thread may take a while to be created and scheduled.
TEST(Faults, ChecksBlockedPastTheWarningTimeAreEachReportedOnceAndKeepRunning) {
  const detail::Platform platform{.long_running_after = std::chrono::milliseconds(400)};
  for (const char* format : {"pretty", "terse"}) {
    // Both workers block; the other two checks wait for them.
    const auto run = run_harness(blocking_table, {"--show-output", "--test-threads", "2", "--format", format},
                                 {}, platform);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"b::blocks_1", "b::blocks_2"}) {
      const std::string warning = "\ntest " + std::string(name) + " has been running for over 60 seconds\n";
      EXPECT_EQ(count_of(run.out, warning), 1u) << format << ": a warning of its own line\n" << run.out;
      EXPECT_EQ(section_of(run.out, name), "blocking\nunblocked\n") << format;
    }
    EXPECT_EQ(count_of(run.out, "has been running"), 2u) << format << ": none for the waiting checks";
    EXPECT_EQ(section_of(run.out, "b::waits_1"), "fine\n");
    EXPECT_EQ(section_of(run.out, "b::waits_2"), "fine\n");
    EXPECT_NE(run.out.find("4 passed; 0 failed"), std::string::npos) << format;
    if (std::string_view(format) == "pretty") {
      EXPECT_LT(run.out.rfind("has been running"), run.out.find("test b::blocks_1 ... ok\n"));
      EXPECT_LT(run.out.rfind("has been running"), run.out.find("test b::waits_1 ... ok\n"));
    }
  }
}

// Thread creation refused with the would-block error every other time.
std::atomic<int> creations{0};
int every_other_refused(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                        void* argument) {
  if (++creations % 2 == 0) return EAGAIN;
  return pthread_create(thread, attributes, start, argument);
}

std::mutex ran_mutex;
std::vector<std::pair<int, bool>> ran;  // check number, whether it ran on the harness's thread
pthread_t harness_thread;

template <int N>
void prints_everywhere_and_spawns() {
  {
    const std::lock_guard lock(ran_mutex);
    ran.emplace_back(N, pthread_equal(pthread_self(), harness_thread) != 0);
  }
  std::cout << N << " cout\n";
  std::printf("%d printf\n", N);
  std::thread helper = spawn([] { std::cerr << N << " spawned\n"; });
  helper.join();
  std::clog << N << " clog\n";
  if (N % 3 == 0) fail("check " + std::to_string(N) + " fails");
}

template <int... N>
constexpr auto refusal_table(std::integer_sequence<int, N...>) {
  return std::array{
      make_check(std::array{"r::c0", "r::c1", "r::c2", "r::c3", "r::c4", "r::c5", "r::c6", "r::c7"}[N],
                 &prints_everywhere_and_spawns<N>)...};
}

TEST(Faults, ChecksRefusedAThreadRunOnTheHarnessThreadWithTheirOwnCapture) {
  const auto table = refusal_table(std::make_integer_sequence<int, 8>{});
  creations = 0;
  ran.clear();
  harness_thread = pthread_self();
  const auto run = run_harness(table, {"--show-output", "--test-threads", "4"}, {},
                               {.create_thread = &every_other_refused});
  EXPECT_EQ(run.status, 101) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(ran.size(), 8u);
  int on_harness_thread = 0;
  for (const auto& [n, here] : ran) on_harness_thread += here;
  EXPECT_EQ(on_harness_thread, 4);
  for (int n = 0; n < 8; ++n) {
    const std::string name = "r::c" + std::to_string(n);
    const std::string expected = std::to_string(n) + " cout\n" + std::to_string(n) + " printf\n" +
                                 std::to_string(n) + " spawned\n" + std::to_string(n) + " clog\n";
    const std::string section = section_of(run.out, name);
    EXPECT_TRUE(section.starts_with(expected)) << name << ":\n" << section;
    if (n % 3 == 0) {
      EXPECT_NE(section.find("\nthread '" + name + "' ("), std::string::npos) << section;
      EXPECT_TRUE(section.ends_with("\ncheck " + std::to_string(n) + " fails\n") ||
                  section.find("\ncheck " + std::to_string(n) + " fails\nnote: ") != std::string::npos)
          << section;
    } else {
      EXPECT_EQ(section, expected);
    }
  }
  EXPECT_NE(run.out.find("5 passed; 3 failed"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quorl_test
