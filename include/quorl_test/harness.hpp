// quorl_test: a small unit-test harness for programs with a fixed table of checks.
//
// A program hands its table of CheckDescriptor records to test_main_static(), which reads
// the command line (name filters and options, see --help), runs every selected check on a
// thread of its own, captures what each check prints, writes the report to standard output
// and sets the exit status. Inside a check, must_succeed(), fail() and the assertions of
// <quorl_test/assertions.hpp> (assert_eq(), QUORL_TEST_ASSERT, ...) are the steps that can
// end it; the first failing step ends the check and only that check. skip() ends it as
// ignored. docs/writing-checks.md lists every assertion and its message.
//
// A complete program with one check (digits_test.cpp):
//
//   #include <array>
//   #include <expected>
//   #include <string>
//
//   #include <quorl_test/harness.hpp>
//
//   std::expected<int, std::string> parse_digit(char c) {
//     if (c < '0' || c > '9') return std::unexpected(std::string("not a digit"));
//     return c - '0';
//   }
//
//   void parses_digits() {
//     quorl_test::assert_eq(quorl_test::must_succeed(parse_digit('7')), 7);
//     quorl_test::assert_eq(parse_digit('x').has_value(), false);
//   }
//
//   constexpr std::array<quorl_test::CheckDescriptor, 1> checks{{
//       {.name = "digits::parses_digits",
//        .source_file = "digits_test.cpp",
//        .start_line = 12, .start_column = 6, .end_line = 12, .end_column = 19,
//        .ignore_message = std::nullopt,
//        .body = &parses_digits},
//   }};
//
//   int main(int argc, char** argv) {
//     quorl_test::test_main_static(argc, argv, checks);
//   }
//
// The span is where the name parses_digits stands in that file. Members with a default
// (ignored, expected_failure) may be left out; naming ignore_message keeps -Wextra quiet.
// Link the program with quorl_elf::quorl_test; `digits_test --list` lists the check.
//
// Output capture: while a check runs, everything its thread writes through std::cout,
// std::cerr, std::clog and the C streams stdout/stderr (printf, puts, fprintf, fwrite, ...)
// goes into that check's own buffer, in the order written. Threads started with
// quorl_test::spawn() write into the buffer of the check that started them; threads
// started any other way are not captured. Writes straight to a file descriptor (write(2)
// on 1 or 2) bypass the streams and are NOT captured; nor are the wide streams
// (std::wcout, std::wcerr, std::wclog). One limit comes from the C library: a single
// printf-family call that formats more than 8 KiB is written to the (unbuffered) captured
// stream in pieces, outside the stream's lock, so while other checks write to the same
// stream at that moment a byte of theirs can land in its output. Write such blocks with
// fwrite, puts or the C++ streams, which are atomic per call.
//
// The streams and descriptors of the process under capture (docs/capture.md has the
// details): fileno(stdout) is 1 and fileno(stderr) is 2, so isatty(), fstat() and dup()
// answer for the real descriptors. There is one stdout, one std::cout and one descriptor 1
// for all checks, so what a check does to them acts on every check running at the time:
// - freopen(path, mode, stdout) (or stderr) puts the file on descriptor 1 (2), as in any
//   program; from then on every check's C stdio writes to that stream go to the file,
//   uncaptured. The report and the failure texts still reach the real standard output and
//   error, and std::cout, std::cerr and std::clog stay captured. When the run ends the
//   harness puts the original stream back on the original descriptor.
// - std::ios::sync_with_stdio(false) makes std::cout, std::cerr and std::clog write
//   straight to descriptors 1 and 2 from then on, uncaptured, for the rest of the process;
//   nothing is lost. Call it before test_main_static() or not at all.
// - std::cout.rdbuf(other) (likewise std::cerr, std::clog) hands the one std::cout to
//   `other`: until the check puts back the buffer that rdbuf() returned, every thread's
//   std::cout writes, those of other checks running meanwhile included, go into `other`
//   and none into any capture. A buffer left in place when the run ends stays in place.
//   To test what a function prints, pass it a std::ostream& instead, or run the checks
//   that swap with --test-threads 1.
//
// SIGPIPE: test_main_static() ignores SIGPIPE in the whole process, so that a closed pipe
// on standard output is an I/O error of the report instead of a silent death. An ignored
// signal stays ignored across fork() and exec, so child processes that checks start
// inherit it (system() and popen() too); a child that relies on dying by SIGPIPE (a shell
// pipeline, for one) needs the default back: signal(SIGPIPE, SIG_DFL) in the child between
// fork() and exec, or, with posix_spawn(), posix_spawnattr_setsigdefault() with SIGPIPE and
// the flag POSIX_SPAWN_SETSIGDEF.
//
// Stack traces (QUORL_BACKTRACE) name functions with external linkage only; the library
// links executables with -rdynamic so that their symbols are visible. Others show as
// "<unknown>" with their module and offset.
//
// Environment: QUORL_TEST_THREADS (worker count when --test-threads is absent),
// QUORL_TEST_NOCAPTURE (capture off unless it is exactly "0"), QUORL_BACKTRACE (stack traces
// in failure texts when it is "1" or "full"), QUORL_TEST_FAIL_FAST ("1": no check starts
// after the first failure, as with --fail-fast; "0": off), QUORL_TEST_SHUFFLE_SEED (the
// checks start in the random order of this seed, as with --shuffle-seed),
// QUORL_TEST_STACK_SIZE (the stack of each check thread: bytes, or with the suffix K or M;
// at least 8M by default, whatever ulimit -s says), QUORL_TEST_TIME_LIMIT (seconds a check
// may run, when --time-limit is absent; a check past it fails and is left running); for
// test runners TEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE, XML_OUTPUT_FILE
// and TEST_PREMATURE_EXIT_FILE.
//
// A check that crashes (a fatal signal: a segfault, abort(), a failed assert,
// std::terminate, ...) or calls exit() or quick_exit() is reported as failed with what it
// printed, beside every result already known; then the process ends by the same signal,
// or with status 101 after an exit. SIGINT and SIGTERM end the run the same way, with the
// running checks reported as interrupted. A second SIGINT ends the process at once.
#pragma once

#include <cstdint>
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#endif
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <quorl_test/assertions.hpp>
#include <quorl_test/detail/steps.hpp>
#include <quorl_test/detail/value_text.hpp>

namespace quorl_test {

// Whether a check must end in failure to pass.
struct ExpectedFailure {
  enum class Kind {
    none,        // the check passes only by completing
    any,         // the check passes only by failing
    containing,  // the check passes only by failing with a message that contains `text`
  } kind = Kind::none;
  std::string_view text{};
};

// One check of a table. The harness copies the records before it runs anything; the
// strings they refer to must stay valid for the whole run (string literals, typically).
struct CheckDescriptor {
  std::string_view name;         // unique in the table, e.g. "tests::some_check"
  std::string_view source_file;  // relative to the project root, e.g. "src/selfcheck/checks.cpp"
  // Span of the check's function name where it is defined: 1-based lines and columns, the
  // end column one past the last character. Carried for machine-readable listings.
  std::uint64_t start_line, start_column, end_line, end_column;
  bool ignored = false;  // not run unless --ignored or --include-ignored asks for it
  std::optional<std::string_view> ignore_message;
  ExpectedFailure expected_failure{};
  void (*body)();  // the check; it has passed when it returns
};

// Runs the checks of `table` as the command line asks. Returns only after a run in which
// every selected check passed, after a listing or after the help text; in every other case
// (a failed check, a command-line error, an I/O error on the report) it ends the process
// with status 101. Call it once, from the main thread: a call while another is still
// running fails the check that makes it, or, from any other thread, ends the process with
// status 101. A descriptor whose body is null is an error before anything runs.
void test_main_static(int argc, char** argv, std::span<const CheckDescriptor> table);

#if defined(__cpp_lib_expected)
// Must-succeed step: the value of `result`, or the end of the check with a failure message
// that shows the error through its operator<< (or as assertions show values, when it has
// none). Present where the standard library has std::expected.
template <class T, class E>
T must_succeed(std::expected<T, E> result, std::source_location where = std::source_location::current()) {
  if (!result.has_value()) {
    if constexpr (detail::streamable<E>) {
      detail::fail_must_succeed(detail::streamed_text(result.error()), where);
    } else {
      detail::fail_must_succeed(detail::value_text(result.error()), where);
    }
  }
  detail::step_passed(where);
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}
#endif

// Ends the check with `message` as its failure message.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

// Starts a std::thread running std::invoke(f, args...). Its output joins the capture of
// the check that started it, and a failing step on it fails that check. Join it before
// the check ends: a failure that comes after the check was reported still fails it (and
// the run), and output written after the end is shown apart, when the run has ended.
template <class F, class... Args>
std::thread spawn(F&& f, Args&&... args) {
  return std::thread([inherited = detail::inherit_current_check(), fn = std::forward<F>(f),
                      ... arguments = std::forward<Args>(args)]() mutable {
    auto call = [&] { std::invoke(std::move(fn), std::move(arguments)...); };
    detail::run_inherited(std::move(inherited), [](void* c) { (*static_cast<decltype(call)*>(c))(); }, &call);
  });
}

}  // namespace quorl_test
