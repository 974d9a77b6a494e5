// Stacks of check threads: the size QUORL_TEST_STACK_SIZE and the stack limit give, the
// errors for bad values, the pool's stacks with their guards, reuse only after a join,
// and thread-local state that starts afresh in every check.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness_test_support.hpp"
#include "quorl_test/run/stack_pool.hpp"
#include "quorl_test/session.hpp"

namespace quorl_test::detail {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

void passes() {}

const std::array one_check{testing::make_check("st::one", &passes)};

std::expected<RunPlan, PlanError> plan_with(const Environment& environment) {
  const std::vector<std::string_view> args{"prog"};
  return plan(args, one_check, environment);
}

TEST(StackSize, ComesFromTheSettingElseFromTheStackLimitButNeverBelow8MiB) {
  const struct {
    Environment environment;
    std::size_t bytes;
  } cases[] = {
      {{.stack_size = "262144"}, 256 * KiB},
      {{.stack_size = "256K"}, 256 * KiB},
      {{.stack_size = "3000001"}, 3000001},
      {{.stack_size = "1M"}, MiB},
      {{.stack_size = "0016M"}, 16 * MiB},
      {{.stack_size = "1024M"}, 1024 * MiB},
      {{.stack_size = "2M", .stack_limit = 64 * MiB}, 2 * MiB},  // the setting wins
      {{.stack_limit = std::nullopt}, 8 * MiB},                  // unlimited
      {{.stack_limit = 2 * MiB}, 8 * MiB},
      {{.stack_limit = 8 * MiB}, 8 * MiB},
      {{.stack_limit = 64 * MiB}, 64 * MiB},
      {{.stack_limit = std::size_t{1} << 40}, 1024 * MiB},
  };
  for (const auto& c : cases) {
    const auto planned = plan_with(c.environment);
    ASSERT_TRUE(planned.has_value()) << planned.error().message;
    EXPECT_EQ(planned->stack_size, c.bytes) << c.environment.stack_size.value_or("(unset)");
  }
}

bool ran = false;
void notes_that_it_ran() { ran = true; }
const std::array noting_check{testing::make_check("st::noting", &notes_that_it_ran)};

TEST(StackSize, ABadValueIsAnErrorNamingTheSettingBeforeAnythingRuns) {
  for (const std::string bad : {"", "0", "K", "8m", "8k", "8 M", " 8M", "8M ", "-1", "+8M", "1.5M", "8MiB",
                                "8G", "262143", "255K", "1025M", "1073741825", "99999999999999999999999K"}) {
    ran = false;
    const auto run = testing::run_harness(noting_check, {}, {.stack_size = bad});
    EXPECT_EQ(run.status, 101) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_EQ(run.err, "error: the environment setting QUORL_TEST_STACK_SIZE is \"" + bad +
                           "\", but it should be a number of bytes from 256K to 1024M, optionally with the "
                           "suffix K or M\n");
    EXPECT_FALSE(ran) << bad;
  }
  // A listing runs no thread, so it does not look at the setting.
  EXPECT_EQ(testing::run_harness(noting_check, {"--list"}, {.stack_size = "0"}).status, 0);
}

// The stack of the calling thread, as the C library describes it.
struct StackRange {
  std::uintptr_t low = 0;
  std::size_t size = 0;
};

StackRange current_stack() {
  pthread_attr_t attributes;
  StackRange range;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return range;
  void* low = nullptr;
  pthread_attr_getstack(&attributes, &low, &range.size);
  pthread_attr_destroy(&attributes);
  range.low = reinterpret_cast<std::uintptr_t>(low);
  return range;
}

std::vector<StackRange> seen_stacks;
void records_its_stack() { seen_stacks.push_back(current_stack()); }
const std::array recording_check{testing::make_check("st::records", &records_its_stack)};

TEST(CheckThreads, RunOnStacksOfThePlannedSize) {
  const struct {
    Environment environment;
    std::size_t bytes;
  } cases[] = {
      {{.stack_limit = std::nullopt}, 8 * MiB},  // where the C library would give 2 MiB
      {{.stack_limit = 16 * MiB}, 16 * MiB},
      {{.stack_size = "2M", .stack_limit = std::nullopt}, 2 * MiB},
      {{.stack_size = "1300K"}, 1300 * KiB},
  };
  for (const auto& c : cases) {
    seen_stacks.clear();
    const auto run = testing::run_harness(recording_check, {}, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(seen_stacks.size(), 1u);
    EXPECT_EQ(seen_stacks[0].size, c.bytes);
  }
}

// Which stacks carry a thread not yet joined. Threads are created on the harness's thread
// and on its launcher threads, and joined on the harness's thread; a stack counts as out
// from just before its thread is created, so that a quick thread's join cannot come first.
// (A thread on a reused stack may get the same pthread_t as the one before it, so stacks
// are followed, not threads.)
std::mutex watch_mutex;
std::set<std::uintptr_t> stacks_used;
std::set<std::uintptr_t> stacks_out;
std::map<std::uintptr_t, std::size_t> stack_sizes;  // by low end
std::size_t most_stacks_out = 0;
std::size_t joins = 0;
int reuses_before_a_join = 0;

std::uintptr_t low_end(const pthread_attr_t& attributes) {
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &low, &size);
  return reinterpret_cast<std::uintptr_t>(low);
}

int watched_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  const std::uintptr_t stack = low_end(*attributes);
  std::size_t size = 0;
  pthread_attr_getstacksize(attributes, &size);
  {
    const std::lock_guard lock(watch_mutex);
    stack_sizes[stack] = size;
    if (stacks_out.contains(stack)) ++reuses_before_a_join;
    stacks_used.insert(stack);
    stacks_out.insert(stack);
    most_stacks_out = std::max(most_stacks_out, stacks_out.size());
  }
  const int error = pthread_create(thread, attributes, start, argument);
  if (error != 0) {
    const std::lock_guard lock(watch_mutex);
    stacks_out.erase(stack);
  }
  return error;
}

// The stack a thread not yet joined runs on: the C library keeps the thread's descriptor,
// which its pthread_t points to, at the top of the stack it was given. Not asked of the
// thread (pthread_getattr_np): that fails once the thread has ended and its kernel task is
// gone, and the join would then be lost.
std::uintptr_t stack_of(pthread_t thread) {
  const auto descriptor = static_cast<std::uintptr_t>(thread);
  const std::lock_guard lock(watch_mutex);
  auto above = stack_sizes.upper_bound(descriptor);
  if (above == stack_sizes.begin()) return 0;
  --above;
  return descriptor < above->first + above->second ? above->first : 0;
}

void note_join(std::uintptr_t stack) {
  const std::lock_guard lock(watch_mutex);
  ++joins;
  stacks_out.erase(stack);
}

int watched_join(pthread_t thread, void** result, const timespec* until) {
  const std::uintptr_t stack = stack_of(thread);
  const int error = pthread_timedjoin_np(thread, result, until);
  if (error == 0) note_join(stack);
  return error;
}

int watched_try_join(pthread_t thread, void** result) {
  const std::uintptr_t stack = stack_of(thread);
  const int error = pthread_tryjoin_np(thread, result);
  if (error == 0) note_join(stack);
  return error;
}

template <int N>
void sleeps_a_little() {
  if (N % 3 == 0) usleep(2000);
}

template <int... N>
constexpr auto many_checks(std::integer_sequence<int, N...>) {
  return std::array{testing::make_check(
      std::array{"m::00", "m::01", "m::02", "m::03", "m::04", "m::05", "m::06", "m::07", "m::08", "m::09",
                 "m::10", "m::11", "m::12", "m::13", "m::14", "m::15", "m::16", "m::17", "m::18", "m::19",
                 "m::20", "m::21", "m::22", "m::23", "m::24", "m::25", "m::26", "m::27", "m::28", "m::29"}[N],
      &sleeps_a_little<N>)...};
}

TEST(CheckThreads, AStackIsReusedOnlyAfterItsThreadWasJoined) {
  const auto table = many_checks(std::make_integer_sequence<int, 30>{});
  for (const std::string_view workers : {"1", "3"}) {
    stacks_used.clear();
    stacks_out.clear();
    joins = 0;
    reuses_before_a_join = 0;
    most_stacks_out = 0;
    const auto run = testing::run_harness(table, {"--test-threads", workers}, {},
                                          {.create_thread = &watched_create,
                                           .timed_join_thread = &watched_join,
                                           .try_join_thread = &watched_try_join});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(joins, table.size()) << "every thread is joined by the end";
    EXPECT_EQ(reuses_before_a_join, 0);
    // Running checks, plus threads that have ended and wait to be reaped.
    const std::size_t worker_count = workers == "1" ? 1 : 3;
    EXPECT_LE(most_stacks_out, 2 * worker_count);
    EXPECT_LE(stacks_used.size(), 2 * worker_count);
    EXPECT_LT(stacks_used.size(), table.size()) << "stacks are reused";
  }
}

thread_local int check_count_on_this_thread = 0;
thread_local std::string text_on_this_thread;
bool every_thread_local_was_fresh = true;

void uses_thread_locals() {
  if (check_count_on_this_thread != 0 || !text_on_this_thread.empty()) every_thread_local_was_fresh = false;
  ++check_count_on_this_thread;
  text_on_this_thread = "left behind by a check, longer than a short-string buffer";
}

TEST(CheckThreads, EachCheckStartsWithFreshThreadLocals) {
  const std::array table{
      testing::make_check("t::a", &uses_thread_locals), testing::make_check("t::b", &uses_thread_locals),
      testing::make_check("t::c", &uses_thread_locals), testing::make_check("t::d", &uses_thread_locals)};
  every_thread_local_was_fresh = true;
  const auto run = testing::run_harness(table, {"--test-threads", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(every_thread_local_was_fresh);
}

// What a check leaves on its own thread (the rounding mode, the signal mask) never reaches
// the thread of a later check, whichever thread creates it.
std::mutex inherited_mutex;
int checks_that_inherited = 0;
int checks_seen = 0;

void changes_its_thread_state() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  {
    const std::lock_guard lock(inherited_mutex);
    ++checks_seen;
    if (std::fegetround() != FE_TONEAREST || sigismember(&mask, SIGUSR2) == 1) ++checks_that_inherited;
  }
  std::fesetround(FE_UPWARD);
  sigaddset(&mask, SIGUSR2);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  usleep(500);
}

TEST(CheckThreads, NoCheckInheritsWhatAnEarlierCheckSetOnItsThread) {
  const std::array table{testing::make_check("s::a", &changes_its_thread_state),
                         testing::make_check("s::b", &changes_its_thread_state),
                         testing::make_check("s::c", &changes_its_thread_state),
                         testing::make_check("s::d", &changes_its_thread_state),
                         testing::make_check("s::e", &changes_its_thread_state),
                         testing::make_check("s::f", &changes_its_thread_state),
                         testing::make_check("s::g", &changes_its_thread_state),
                         testing::make_check("s::h", &changes_its_thread_state)};
  for (const std::string_view workers : {"1", "2", "3"}) {
    checks_that_inherited = 0;
    checks_seen = 0;
    const auto run = testing::run_harness(table, {"--test-threads", workers});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(checks_seen, 8);
    EXPECT_EQ(checks_that_inherited, 0) << workers << " workers";
  }
}

// The permissions of the mapping that holds `address` in /proc/self/maps ("rw-p", ...).
std::string permissions_at(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::string permissions;
    fields >> std::hex >> start >> dash >> end >> permissions;
    if (start <= address && address < end) return permissions;
  }
  return "unmapped";
}

StackRange range_of(const ThreadStack& stack) {
  void* low = nullptr;
  StackRange range;
  pthread_attr_getstack(&stack.attributes, &low, &range.size);
  range.low = reinterpret_cast<std::uintptr_t>(low);
  return range;
}

TEST(StackPool, StacksOfWholePagesAboveAnInaccessibleGuard) {
  StackPool pool(300 * KiB + 1);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(pool.stack_size() % page, 0u);
  EXPECT_GE(pool.stack_size(), 300 * KiB + 1);
  EXPECT_LT(pool.stack_size(), 300 * KiB + 1 + page);
  ThreadStack* stack = pool.acquire();
  ASSERT_NE(stack, nullptr);
  const StackRange range = range_of(*stack);
  EXPECT_EQ(range.size, pool.stack_size());
  EXPECT_EQ(range.low, reinterpret_cast<std::uintptr_t>(stack->mapping) + pool.guard_size());
  EXPECT_EQ(permissions_at(range.low).substr(0, 3), "rw-");
  EXPECT_EQ(permissions_at(range.low + range.size - 1).substr(0, 3), "rw-");
  EXPECT_EQ(permissions_at(range.low - 1).substr(0, 3), "---");
  EXPECT_EQ(permissions_at(range.low - pool.guard_size()).substr(0, 3), "---");
  EXPECT_GE(pool.guard_size(), page);
  pool.release(stack);
}

TEST(StackPool, GivesBackOnlyWhatWasReleasedAndKeepsStacksStillOutMapped) {
  StackRange kept;
  void* kept_mapping = nullptr;
  std::size_t guard_size = 0;
  {
    StackPool pool(256 * KiB);
    ThreadStack* first = pool.acquire();
    ThreadStack* second = pool.acquire();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->mapping, second->mapping);
    pool.release(first);
    EXPECT_EQ(pool.acquire(), first);
    EXPECT_EQ(pool.mapped_count(), 2u);
    pool.release(first);
    kept = range_of(*second);  // never released: its thread might still run on it
    kept_mapping = second->mapping;
    guard_size = pool.guard_size();
  }
  EXPECT_EQ(permissions_at(kept.low).substr(0, 3), "rw-");
  munmap(kept_mapping, guard_size + kept.size);
}

void* note_stack(void* out) {
  int local = 0;
  *static_cast<std::uintptr_t*>(out) = reinterpret_cast<std::uintptr_t>(&local);
  return nullptr;
}

TEST(StackPool, AThreadRunsOnTheStackItsAttributesGive) {
  StackPool pool(2 * MiB);  // the C library and a sanitizer keep their thread-local storage there too
  ThreadStack* stack = pool.acquire();
  ASSERT_NE(stack, nullptr);
  const StackRange range = range_of(*stack);
  for (int round = 0; round < 2; ++round) {  // and again on the same stack after the join
    std::uintptr_t local = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &stack->attributes, &note_stack, &local), 0);
    pthread_join(thread, nullptr);
    EXPECT_GE(local, range.low);
    EXPECT_LT(local, range.low + range.size);
  }
  pool.release(stack);
}

}  // namespace
}  // namespace quorl_test::detail
