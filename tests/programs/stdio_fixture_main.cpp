// A program whose checks use the stdio idioms that act on the whole process, which only a
// real process can show: freopen() of stdout and stderr, std::ios::sync_with_stdio(false),
// the descriptors behind the captured streams, a check that calls chdir(), and calls of
// test_main_static() while a run is in progress. The end-to-end cases
// (tests/e2e/stdio_cases.py) select the checks of one idiom at a time.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <quorl_test/harness.hpp>

namespace stdio_fixture {
namespace {

void tells_the_descriptors() {
  quorl_test::assert_eq(fileno(stdout), 1);
  quorl_test::assert_eq(fileno(stderr), 2);
  std::printf("stdout is %s\n", isatty(fileno(stdout)) == 1 ? "a terminal" : "not a terminal");
  // A duplicate of the descriptor writes to the real standard output, beside the report.
  const int copy = dup(fileno(stdout));
  quorl_test::assert_eq(copy >= 0, true);
  constexpr std::string_view through_copy = "[written through dup(fileno(stdout))]";
  quorl_test::assert_eq(write(copy, through_copy.data(), through_copy.size()),
                        static_cast<ssize_t>(through_copy.size()));
  close(copy);
}

// The classic redirection: keep a duplicate of the descriptor, reopen the stream on a
// file, write, then put the duplicate back on the descriptor.
void reopens_stdout_and_restores() {
  char path[] = "/tmp/quorl_stdio_fixture_XXXXXX";
  const int file = mkstemp(path);
  quorl_test::assert_eq(file >= 0, true);
  close(file);
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  quorl_test::assert_eq(std::freopen(path, "w", stdout) != nullptr, true);
  std::printf("into the file\n");
  std::fflush(stdout);
  quorl_test::assert_eq(dup2(saved, fileno(stdout)), 1);
  close(saved);
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  unlink(path);
  quorl_test::assert_eq(contents.str(), std::string("into the file\n"));
  std::printf("[after the redirection, straight to standard output]\n");
  std::fflush(stdout);
}

void silences_stdout() { quorl_test::assert_eq(std::freopen("/dev/null", "w", stdout) != nullptr, true); }

void silences_stderr() { quorl_test::assert_eq(std::freopen("/dev/null", "w", stderr) != nullptr, true); }

void prints_and_fails() {
  std::printf("printf after the reopening\n");
  std::fprintf(stderr, "fprintf to stderr after the reopening\n");
  std::cout << "cout is still captured\n";
  throw std::runtime_error("failed after the reopening");
}

void unsyncs_the_streams() {
  std::ios::sync_with_stdio(false);
  std::cout << "[cout after sync_with_stdio(false)]\n" << std::flush;
}

void uses_cout_later() { std::cout << "[cout of a later check, flushed at exit]\n"; }

void changes_directory() {
  quorl_test::assert_eq(chdir("/"), 0);
  throw std::runtime_error("failed after chdir");
}

void calls_test_main_static() {
  char name[] = "nested";
  char* arguments[] = {name, nullptr};
  quorl_test::test_main_static(1, arguments, {});
}

// Waits, within bounds, for the thread of another_thread_calls() to have started its run.
std::atomic<bool> busy_check_started{false};

void stays_busy() {
  busy_check_started = true;
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

constexpr quorl_test::CheckDescriptor check(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "tests/programs/stdio_fixture_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 1,
          .ignore_message = std::nullopt,
          .body = body};
}

constexpr std::array table{
    check("descriptors::tells_the_descriptors", &tells_the_descriptors),
    check("reopen::and_restore", &reopens_stdout_and_restores),
    check("reopen::stdout_to_null", &silences_stdout),
    check("reopen::stderr_to_null", &silences_stderr),
    check("reopen::then_print_and_fail", &prints_and_fails),
    check("sync::unsyncs_the_streams", &unsyncs_the_streams),
    check("sync::uses_cout_later", &uses_cout_later),
    check("chdir::changes_directory", &changes_directory),
    check("nested::calls_test_main_static", &calls_test_main_static),
    check("concurrent::stays_busy", &stays_busy),
};

// STDIO_FIXTURE_CONCURRENT_CALL set: a second thread calls test_main_static() while the
// run of the main thread is in progress.
void another_thread_calls(char* program) {
  for (int i = 0; i < 500 && !busy_check_started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  char* arguments[] = {program, nullptr};
  quorl_test::test_main_static(1, arguments, table);
}

}  // namespace
}  // namespace stdio_fixture

int main(int argc, char** argv) {
  if (std::getenv("STDIO_FIXTURE_CONCURRENT_CALL") != nullptr) {
    std::thread(stdio_fixture::another_thread_calls, argv[0]).detach();
  }
  quorl_test::test_main_static(argc, argv, stdio_fixture::table);
}
