// A program with one check for each way a check can end, used by the end-to-end tests of
// the harness: output through every captured stream, failing steps, exceptions, spawned
// threads, invalid UTF-8, ignored checks and the three expected-failure settings. Lines
// tagged "L:name" are found by the end-to-end tests, which expect failure locations there.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>

#include <quorl_test/harness.hpp>

// Defines check function `name` and records the line its name stands on.
#define FIXTURE_CHECK(name)                       \
  constexpr std::uint64_t name##_line = __LINE__; \
  void name()

namespace fixture {
namespace {

// An error type of the fixture's own; the harness shows errors through operator<<.
struct FixtureError {
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const FixtureError& error) {
  return out << "Fixture(\"" << error.message << "\")";
}

std::expected<int, FixtureError> broken_operation() { return std::unexpected(FixtureError{"disk on fire"}); }

}  // namespace

FIXTURE_CHECK(passes_with_output) {
  std::cout << "cout line\n";
  std::printf("printf %d\n", 42);
  std::cerr << "cerr line\n";
  std::fprintf(stderr, "fprintf to stderr\n");
  std::clog << "clog line\n";
  std::puts("puts line");
  std::fwrite("fwrite line\n", 1, 12, stdout);
  std::cout << "cout flushed" << std::endl;
}

FIXTURE_CHECK(fails_equality) {
  std::cout << "before the assertion\n";
  quorl_test::assert_eq(std::int8_t{-5}, std::int8_t{3});  // L:fails_equality
  std::cout << "never printed\n";
}

FIXTURE_CHECK(fails_must_succeed) {
  const int value = quorl_test::must_succeed(broken_operation());  // L:fails_must_succeed
  std::cout << "never printed " << value << "\n";
}

FIXTURE_CHECK(throws_std_exception) { throw std::runtime_error("boom"); }

FIXTURE_CHECK(throws_non_standard) { throw 42; }

FIXTURE_CHECK(spawns_printing_thread) {
  std::cout << "parent before\n";
  std::thread worker = quorl_test::spawn([](int n) { std::printf("spawned thread says %d\n", n); }, 7);
  worker.join();
  std::cout << "parent after\n";
}

FIXTURE_CHECK(spawned_thread_fails) {
  std::thread worker = quorl_test::spawn([] {
    quorl_test::assert_eq(std::uint8_t{200}, std::uint8_t{201});  // L:spawned_thread_fails
  });
  worker.join();
}

FIXTURE_CHECK(prints_invalid_utf8) { std::printf("bad \xFF bytes \xE2\x82 end \xC3\xA9\n"); }

FIXTURE_CHECK(ignored_with_reason) {
  quorl_test::fail("an ignored check must not run");  // L:ignored_with_reason
}

FIXTURE_CHECK(ignored_without_reason) {
  quorl_test::fail("an ignored check must not run");  // L:ignored_without_reason
}

FIXTURE_CHECK(expected_any_failure) {
  quorl_test::assert_eq(1, 2);  // L:expected_any_failure
}

FIXTURE_CHECK(expected_message_found) {
  quorl_test::fail("the widget is broken");  // L:expected_message_found
}

FIXTURE_CHECK(expected_message_missing) {
  quorl_test::fail("something else went wrong");  // L:expected_message_missing
}

FIXTURE_CHECK(expected_failure_but_passes) {}

namespace {

constexpr quorl_test::CheckDescriptor check(std::string_view name, std::uint64_t line, void (*body)(),
                                            bool ignored = false,
                                            std::optional<std::string_view> ignore_message = std::nullopt,
                                            quorl_test::ExpectedFailure expected = {}) {
  constexpr std::uint64_t column = sizeof "FIXTURE_CHECK(";
  const std::uint64_t length = name.size() - std::string_view("fixture::").size();
  return {.name = name,
          .source_file = "tests/programs/fixture_main.cpp",
          .start_line = line,
          .start_column = column,
          .end_line = line,
          .end_column = column + length,
          .ignored = ignored,
          .ignore_message = ignore_message,
          .expected_failure = expected,
          .body = body};
}

using Kind = quorl_test::ExpectedFailure::Kind;

constexpr std::array table{
    check("fixture::passes_with_output", passes_with_output_line, &passes_with_output),
    check("fixture::fails_equality", fails_equality_line, &fails_equality),
    check("fixture::fails_must_succeed", fails_must_succeed_line, &fails_must_succeed),
    check("fixture::throws_std_exception", throws_std_exception_line, &throws_std_exception),
    check("fixture::throws_non_standard", throws_non_standard_line, &throws_non_standard),
    check("fixture::spawns_printing_thread", spawns_printing_thread_line, &spawns_printing_thread),
    check("fixture::spawned_thread_fails", spawned_thread_fails_line, &spawned_thread_fails),
    check("fixture::prints_invalid_utf8", prints_invalid_utf8_line, &prints_invalid_utf8),
    check("fixture::ignored_with_reason", ignored_with_reason_line, &ignored_with_reason, true,
          "needs a network"),
    check("fixture::ignored_without_reason", ignored_without_reason_line, &ignored_without_reason, true),
    check("fixture::expected_any_failure", expected_any_failure_line, &expected_any_failure, false,
          std::nullopt, {Kind::any, {}}),
    check("fixture::expected_message_found", expected_message_found_line, &expected_message_found, false,
          std::nullopt, {Kind::containing, "widget is broken"}),
    check("fixture::expected_message_missing", expected_message_missing_line, &expected_message_missing,
          false, std::nullopt, {Kind::containing, "widget is broken"}),
    check("fixture::expected_failure_but_passes", expected_failure_but_passes_line,
          &expected_failure_but_passes, false, std::nullopt, {Kind::any, {}}),
};

}  // namespace
}  // namespace fixture

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, fixture::table);
  return 0;
}
