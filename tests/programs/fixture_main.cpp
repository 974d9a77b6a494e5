// A program with one check for each way a check can end, used by the end-to-end tests of
// the harness: output through every captured stream, failing steps, exceptions, spawned
// threads, invalid UTF-8, ignored checks and the three expected-failure settings. Lines
// tagged "L:name" are found by the end-to-end tests, which expect failure locations there.
// The checks run in the order they are defined here (registered_checks()), not sorted by
// name as run_registered() would: the expected reports and thread numbers follow it.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>

#include <quorl_test/quorl_test.hpp>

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

QUORL_TEST_CHECK(passes_with_output) {
  std::cout << "cout line\n";
  std::printf("printf %d\n", 42);
  std::cerr << "cerr line\n";
  std::fprintf(stderr, "fprintf to stderr\n");
  std::clog << "clog line\n";
  std::puts("puts line");
  std::fwrite("fwrite line\n", 1, 12, stdout);
  std::cout << "cout flushed" << std::endl;
}

QUORL_TEST_CHECK(fails_equality) {
  std::cout << "before the assertion\n";
  quorl_test::assert_eq(std::int8_t{-5}, std::int8_t{3});  // L:fails_equality
  std::cout << "never printed\n";
}

QUORL_TEST_CHECK(fails_must_succeed) {
  const int value = quorl_test::must_succeed(broken_operation());  // L:fails_must_succeed
  std::cout << "never printed " << value << "\n";
}

QUORL_TEST_CHECK(throws_std_exception) { throw std::runtime_error("boom"); }

QUORL_TEST_CHECK(throws_non_standard) { throw 42; }

QUORL_TEST_CHECK(spawns_printing_thread) {
  std::cout << "parent before\n";
  std::thread worker = quorl_test::spawn([](int n) { std::printf("spawned thread says %d\n", n); }, 7);
  worker.join();
  std::cout << "parent after\n";
}

QUORL_TEST_CHECK(spawned_thread_fails) {
  std::thread worker = quorl_test::spawn([] {
    quorl_test::assert_eq(std::uint8_t{200}, std::uint8_t{201});  // L:spawned_thread_fails
  });
  worker.join();
}

QUORL_TEST_CHECK(prints_invalid_utf8) { std::printf("bad \xFF bytes \xE2\x82 end \xC3\xA9\n"); }

QUORL_TEST_CHECK(ignored_with_reason, quorl_test::ignore("needs a network")) {
  quorl_test::fail("an ignored check must not run");  // L:ignored_with_reason
}

QUORL_TEST_CHECK(ignored_without_reason, quorl_test::ignore()) {
  quorl_test::fail("an ignored check must not run");  // L:ignored_without_reason
}

QUORL_TEST_CHECK(expected_any_failure, quorl_test::expect_failure()) {
  quorl_test::assert_eq(1, 2);  // L:expected_any_failure
}

QUORL_TEST_CHECK(expected_message_found, quorl_test::expect_failure("widget is broken")) {
  quorl_test::fail("the widget is broken");  // L:expected_message_found
}

QUORL_TEST_CHECK(expected_message_missing, quorl_test::expect_failure("widget is broken")) {
  quorl_test::fail("something else went wrong");  // L:expected_message_missing
}

QUORL_TEST_CHECK(expected_failure_but_passes, quorl_test::expect_failure()) {}

}  // namespace fixture

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, quorl_test::registered_checks());
  return 0;
}
