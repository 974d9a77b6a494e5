// quorl_test: a small unit-test harness for programs with a fixed table of checks.
//
// A program hands its table of CheckDescriptor records to test_main_static(), which reads
// the command line (name filters and options, see --help), runs every selected check on a
// thread of its own, captures what each check prints, writes the report to standard output
// and sets the exit status. Inside a check, must_succeed(), assert_eq() and fail() are the
// steps that can end it; the first failing step ends the check and only that check.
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
// Stack traces (QUORL_BACKTRACE) name functions with external linkage only; the library
// links executables with -rdynamic so that their symbols are visible. Others show as
// "<unknown>" with their module and offset.
//
// Environment: QUORL_TEST_THREADS (worker count when --test-threads is absent),
// QUORL_TEST_NOCAPTURE (capture off unless it is exactly "0"), QUORL_BACKTRACE (stack traces
// in failure texts when it is "1" or "full"), QUORL_TEST_TIME_LIMIT (seconds a check may
// run, when --time-limit is absent; a check past it fails and is left running).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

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
// with status 101. Call it once, from the main thread.
void test_main_static(int argc, char** argv, std::span<const CheckDescriptor> table);

// Must-succeed step: the value of `result`, or the end of the check with a failure message
// that shows the error through its operator<<.
template <class T, class E>
T must_succeed(std::expected<T, E> result, std::source_location where = std::source_location::current()) {
  if (!result.has_value()) {
    detail::fail_must_succeed(detail::streamed_text(result.error()), where);
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

// Equality assertion: ends the check unless `left == right`. The failure message shows
// both values; integers (8-bit ones too) in plain decimal, strings quoted.
template <class T>
void assert_eq(const T& left, const std::type_identity_t<T>& right,
               std::source_location where = std::source_location::current()) {
  if (!detail::values_equal(left, right)) {
    detail::fail_assert_eq(detail::value_text(left), detail::value_text(right), where);
  }
}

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
