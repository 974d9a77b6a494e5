// A program with a check for each way a check can end the whole process: fatal signals
// (a segfault, SIGFPE, abort, a failed assert, std::terminate in its usual forms, a stack
// overflow, a crash inside malloc), exit(), quick_exit() and _exit(), also from a thread
// that outlives its check, checks that wait to be interrupted, one whose failure report
// is large, checks that read standard input or leave a file's buffer unflushed, checks that
// only print a line, and a thread-local object that aborts as its check's thread exits.
// Each prints a line first, so that the tests see its output up to the end. The end-to-end
// tests (tests/e2e/fatal_checks.py) select the checks they need.
#undef NDEBUG  // the failed assert must fire in every build type
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <quorl_test/harness.hpp>

namespace fatal {
namespace {

void passes() { std::cout << "a passing check\n"; }

void fails() {
  std::cout << "a failing check\n";
  throw std::runtime_error("an ordinary failure");
}

// Fails after writing half a mebibyte: the report of its output takes long enough to write
// into a pipe that nobody reads that the tests can interrupt the harness in the middle of it.
void fails_with_a_large_output() {
  const std::string line(1023, 'x');
  for (int i = 0; i < 512; ++i) std::cout << line << '\n';
  throw std::runtime_error("after a large output");
}

// A store to a page that may not be touched: a real fault, which no sanitizer reports first.
void segfault() {
  std::cout << "before the segfault\n";
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  *static_cast<volatile int*>(page) = 1;
}

// Crashes once the checks started beside it have had time to finish.
void segfault_after_a_while() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  segfault();
}

void divides_by_zero() {
  std::cout << "before the division\n";
  volatile int zero = 0;
  volatile int result = 1000 / zero;
  (void)result;
}

void aborts() {
  std::cout << "before abort\n";
  std::abort();
}

void failed_assert() {
  std::cout << "before the assertion\n";
  const volatile int two = 2;
  assert(two == 3);
}

void thrower() noexcept(false) { throw std::runtime_error("through noexcept"); }

void calls(void (*function)()) noexcept { function(); }

void terminates_through_noexcept() {
  std::cout << "before the throw\n";
  calls(&thrower);
}

struct ThrowsWhenDestroyed {
  ThrowsWhenDestroyed() = default;
  ThrowsWhenDestroyed(const ThrowsWhenDestroyed&) = delete;
  ThrowsWhenDestroyed& operator=(const ThrowsWhenDestroyed&) = delete;
  ~ThrowsWhenDestroyed() noexcept(false) { throw std::runtime_error("from a destructor"); }
};

void destructor_throws_while_unwinding() {
  std::cout << "before the unwinding\n";
  const ThrowsWhenDestroyed object;
  throw std::runtime_error("the first exception");
}

void leaves_thread_joinable() {
  std::cout << "before the thread\n";
  const std::thread worker([] {});
}  // destroyed while joinable: std::terminate

std::uint64_t recurse(std::uint64_t depth);
std::uint64_t (*volatile next_level)(std::uint64_t) = &recurse;  // hides the endless recursion

// Deep enough to overflow any stack; the volatile frame and the sum keep each frame.
[[gnu::noinline]] std::uint64_t recurse(std::uint64_t depth) {
  volatile char frame[1024] = {};  // NOLINT(*-avoid-c-arrays): a std::array cannot be volatile here
  frame[depth % sizeof frame] = static_cast<char>(depth);
  return next_level(depth + 1) + static_cast<std::uint64_t>(frame[0]);
}

void overflows_stack() {
  std::cout << "before the overflow\n";
  std::printf("%llu\n", static_cast<unsigned long long>(recurse(0)));
}

void crashes_in_malloc() {
  std::cout << "before the heap is damaged\n";
  // The link from a freed block to the next free block is overwritten, so the allocator
  // fails inside malloc when it follows the link.
  void* other = std::malloc(72);
  void* block = std::malloc(72);
  void* volatile freed = block;  // the compiler must not see the use after free coming
  std::free(other);
  std::free(block);
  const std::uintptr_t garbage = 0x0123456789abcdefULL;
  std::memcpy(freed, &garbage, sizeof garbage);
  void* first = std::malloc(72);
  void* second = std::malloc(72);
  std::printf("not reached %p %p\n", first, second);
}

// A write from memory that may not be read: the fault comes inside the capture, while the
// check's thread holds the lock on its buffer.
void crashes_inside_a_write() {
  std::cout << "before the bad write\n";
  std::cout.write(reinterpret_cast<const char*>(16), 64);  // NOLINT(performance-no-int-to-ptr)
}

void calls_exit() {
  std::cout << "before exit\n";
  std::exit(0);
}

void spawned_thread_calls_exit() {
  std::cout << "before the thread\n";
  std::thread worker = quorl_test::spawn([] { std::exit(3); });
  worker.join();
}

// A thread it spawns outlives it and calls exit() once the check after it has started. The
// flags are the runner's own: a runner that runs the next check alone has no such thread.
std::atomic<bool> exit_to_come{false};
std::atomic<bool> exit_may_come{false};

void spawned_thread_exits_later() {
  std::cout << "before the thread\n";
  exit_to_come.store(true);
  quorl_test::spawn([] {
    while (!exit_may_come.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(3);
  }).detach();
}

// Runs after that check: it waits for the exit, which ends it, where that thread runs, and
// passes at once elsewhere.
void awaits_a_late_exit() {
  std::cout << "awaiting the exit\n";
  if (!exit_to_come.load()) return;
  exit_may_come.store(true);
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void calls_quick_exit() {
  std::cout << "before quick_exit\n";
  std::quick_exit(0);
}

void calls_underscore_exit() {
  std::cout << "before _exit\n";
  _exit(0);
}

// Ends its process without a word on every run, once the checks beside it have started.
void exits_after_a_while() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  _exit(4);
}

// How often fatal::exits_then_waits has started, in memory made before main() that every
// process forked from this one shares: each runner of --isolate starts from the program's
// own memory.
std::atomic<int>* make_shared_count() {
  void* memory =
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  return new (memory) std::atomic<int>(0);
}
std::atomic<int>* const starts_of_exits_then_waits = make_shared_count();

// Ends its process without a word on its first run, once the checks beside it have started;
// on any later run it waits to be interrupted, as fatal::waits does, and says so.
void exits_then_waits() {
  std::cout << "before it ends or waits\n";
  if (starts_of_exits_then_waits->fetch_add(1) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(4);
  }
  constexpr std::string_view again = "fatal::exits_then_waits runs again\n";
  if (write(STDERR_FILENO, again.data(), again.size()) < 0) std::abort();
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Runs until a signal ends the run (the tests send SIGINT or SIGTERM), for at most a minute.
// Once its output is written it says so on descriptor 2, past the capture, for the tests.
void waits() {
  std::cout << "waiting\n";
  constexpr std::string_view running = "fatal::waits runs\n";
  if (write(STDERR_FILENO, running.data(), running.size()) < 0) std::abort();
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Leaves the terminal's process group for a session of its own, as code that detaches from
// a terminal does (in a runner of --isolate, which no group leads, it can), then waits as
// fatal::waits does. Without --isolate the harness process leads its group and stays.
void leaves_the_terminal_then_waits() {
  (void)setsid();
  waits();
}

// Waits until a thread is in a read of stdin, which holds the stream's lock meanwhile, or
// has done its read (`reader_done`).
void await_a_blocked_read(const std::atomic<bool>& reader_done) {
  while (!reader_done.load() && ftrylockfile(stdin) == 0) {
    funlockfile(stdin);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Leaves a thread behind that reads a line of standard input, and passes once that thread
// waits in its read: the tests keep standard input open and empty, so it waits for good.
void leaves_a_stdin_reader() {
  std::cout << "leaving a reader of stdin\n";
  static std::atomic<bool> reader_done{false};
  std::thread([] {
    std::string line;
    std::getline(std::cin, line);
    reader_done.store(true);
  }).detach();
  await_a_blocked_read(reader_done);
}

// Reads a line of standard input: a check that hangs on input that nobody types.
void reads_stdin() {
  std::cerr << "reading stdin\n";
  std::string line;
  std::getline(std::cin, line);
}

// Writes a line into the file that FATAL_LOG_FILE names, through a FILE that it leaves open
// and unflushed, as a log opened once for the whole program would be.
void writes_a_log_file() {
  std::cout << "writing the log\n";
  const char* path = std::getenv("FATAL_LOG_FILE");
  if (path == nullptr) throw std::runtime_error("FATAL_LOG_FILE is not set");
  std::FILE* log = std::fopen(path, "w");
  if (log == nullptr) throw std::runtime_error("cannot open FATAL_LOG_FILE");
  std::fputs("a line of the log\n", log);
}

// Passes after one line on standard output: with capture off it must come between the
// check's start line and its outcome.
template <int number>
void prints() {
  std::printf("fatal::prints_%02d writes\n", number);
}

// Says on descriptor 2 that it runs, then passes once a line comes on standard input: the
// tests decide when it ends.
void reads_a_line() {
  constexpr std::string_view reading = "fatal::reads_a_line reads\n";
  if (write(STDERR_FILENO, reading.data(), reading.size()) < 0) std::abort();
  std::string line;
  std::getline(std::cin, line);
}

// After fatal::reads_a_line in the table: says on descriptor 2 that it runs, then runs until
// a signal ends the run, for at most a minute.
void waits_after_a_line() {
  constexpr std::string_view running = "fatal::waits_after_a_line runs\n";
  if (write(STDERR_FILENO, running.data(), running.size()) < 0) std::abort();
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// An object whose destructor aborts, made thread-local by fatal::thread_local_aborts_at_exit:
// it ends the process as that check's thread exits, after the check has been reported. It
// waits first (at most 10 s) until fatal::sleeps_beside_an_exit runs, so that a check that
// did nothing wrong is running when it does.
std::atomic<bool> thread_local_armed{false};
std::atomic<bool> sleeper_runs{false};
std::atomic<bool> thread_local_aborts{false};

struct AbortsWhenDestroyed {
  AbortsWhenDestroyed() = default;
  AbortsWhenDestroyed(const AbortsWhenDestroyed&) = delete;
  AbortsWhenDestroyed& operator=(const AbortsWhenDestroyed&) = delete;
  ~AbortsWhenDestroyed() {
    for (int i = 0; i < 1000 && !sleeper_runs.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    thread_local_aborts.store(true);
    std::abort();
  }
};

void thread_local_aborts_at_exit() {
  static thread_local AbortsWhenDestroyed object;
  (void)&object;
  thread_local_armed.store(true);
  std::cout << "a thread-local object armed\n";
}

// Once the checks started beside it have had time to finish, it says it runs; where that
// thread-local object is armed, it then waits for the abort, which ends it, and elsewhere
// it passes.
void sleeps_beside_an_exit() {
  std::cout << "sleeping\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sleeper_runs.store(true);
  if (!thread_local_armed.load()) return;
  for (int i = 0; i < 600 && !thread_local_aborts.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

// A thread-local object whose destructor aborts a moment after its check has been reported,
// while the harness reaps that check's thread: made by
// fatal::thread_local_aborts_a_moment_later, which fatal::prints_01 follows in the table.
struct AbortsAMomentLater {
  AbortsAMomentLater() = default;
  AbortsAMomentLater(const AbortsAMomentLater&) = delete;
  AbortsAMomentLater& operator=(const AbortsAMomentLater&) = delete;
  ~AbortsAMomentLater() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::abort();
  }
};

void thread_local_aborts_a_moment_later() {
  static thread_local AbortsAMomentLater object;
  (void)&object;
  std::cout << "a thread-local object armed\n";
}

constexpr quorl_test::CheckDescriptor check(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "tests/programs/fatal_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 2,
          .ignore_message = std::nullopt,
          .body = body};
}

constexpr std::array table{
    check("fatal::passes", &passes),
    check("fatal::fails", &fails),
    check("fatal::fails_with_a_large_output", &fails_with_a_large_output),
    check("fatal::segfault", &segfault),
    check("fatal::segfault_after_a_while", &segfault_after_a_while),
    check("fatal::divides_by_zero", &divides_by_zero),
    check("fatal::aborts", &aborts),
    check("fatal::failed_assert", &failed_assert),
    check("fatal::terminates_through_noexcept", &terminates_through_noexcept),
    check("fatal::destructor_throws_while_unwinding", &destructor_throws_while_unwinding),
    check("fatal::leaves_thread_joinable", &leaves_thread_joinable),
    check("fatal::overflows_stack", &overflows_stack),
    check("fatal::crashes_in_malloc", &crashes_in_malloc),
    check("fatal::crashes_inside_a_write", &crashes_inside_a_write),
    check("fatal::calls_exit", &calls_exit),
    check("fatal::spawned_thread_calls_exit", &spawned_thread_calls_exit),
    check("fatal::spawned_thread_exits_later", &spawned_thread_exits_later),
    check("fatal::awaits_a_late_exit", &awaits_a_late_exit),
    check("fatal::calls_quick_exit", &calls_quick_exit),
    check("fatal::calls_underscore_exit", &calls_underscore_exit),
    check("fatal::exits_after_a_while", &exits_after_a_while),
    check("fatal::exits_then_waits", &exits_then_waits),
    check("fatal::waits", &waits),
    check("fatal::leaves_the_terminal_then_waits", &leaves_the_terminal_then_waits),
    check("fatal::leaves_a_stdin_reader", &leaves_a_stdin_reader),
    check("fatal::reads_stdin", &reads_stdin),
    check("fatal::writes_a_log_file", &writes_a_log_file),
    check("fatal::thread_local_aborts_a_moment_later", &thread_local_aborts_a_moment_later),
    check("fatal::prints_01", &prints<1>),
    check("fatal::prints_02", &prints<2>),
    check("fatal::prints_03", &prints<3>),
    check("fatal::prints_04", &prints<4>),
    check("fatal::prints_05", &prints<5>),
    check("fatal::prints_06", &prints<6>),
    check("fatal::prints_07", &prints<7>),
    check("fatal::prints_08", &prints<8>),
    check("fatal::prints_09", &prints<9>),
    check("fatal::prints_10", &prints<10>),
    check("fatal::reads_a_line", &reads_a_line),
    check("fatal::waits_after_a_line", &waits_after_a_line),
    check("fatal::thread_local_aborts_at_exit", &thread_local_aborts_at_exit),
    check("fatal::sleeps_beside_an_exit", &sleeps_beside_an_exit),
};

}  // namespace
}  // namespace fatal

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, fatal::table);
  return 0;
}
