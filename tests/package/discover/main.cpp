// A program with its own check table: two checks that run, one that is ignored, one that
// skips itself, one that ends the process with _exit(0) and one whose name is not UTF-8. The check
// sees_its_test_environment passes only when the test's environment comes from the
// PROPERTIES given to quorl_test_discover_checks().
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <quorl_test/harness.hpp>

namespace consumer {

void adds_numbers() {
  std::cout << "adding in the consumer\n";
  quorl_test::assert_eq(2 + 3, 5);
}

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

// Both variables of one ENVIRONMENT value: a list value stays one value.
void sees_its_test_environment() {
  quorl_test::assert_eq(variable("CONSUMER_MARK"), std::string_view("set by PROPERTIES"));
  quorl_test::assert_eq(variable("CONSUMER_SECOND"), std::string_view("also set"));
}

void not_ready_yet() { quorl_test::fail("an ignored check must not run"); }

// Skipped at run time: CTest shows its test as skipped.
void needs_a_device() { quorl_test::skip("no device here"); }

// Ends the process with status 0 before any report: its test must fail all the same.
void leaves_early() { _exit(0); }

// Its name is Latin-1, which the JSON listing cannot give back byte for byte: its test then
// selects no check, and must fail rather than pass. A name with U+FFFD of its own is kept.
void named_in_latin_1() {}
void named_with_a_replacement_character() {}

constexpr quorl_test::CheckDescriptor check(std::string_view name, std::uint64_t line, void (*body)(),
                                            bool ignored = false) {
  const std::uint64_t column = 6;  // after "void "
  const std::uint64_t length = name.size() - std::string_view("consumer::").size();
  return {.name = name,
          .source_file = "main.cpp",
          .start_line = line,
          .start_column = column,
          .end_line = line,
          .end_column = column + length,
          .ignored = ignored,
          .ignore_message = ignored ? std::optional<std::string_view>("not ready") : std::nullopt,
          .expected_failure = {},
          .body = body};
}

constexpr std::array table{
    check("consumer::adds_numbers", 16, &adds_numbers),
    check("consumer::caf\xe9", 42, &named_in_latin_1),
    check("consumer::keeps_\xef\xbf\xbd", 43, &named_with_a_replacement_character),
    check("consumer::leaves_early", 38, &leaves_early),
    check("consumer::needs_a_device", 35, &needs_a_device),
    check("consumer::not_ready_yet", 32, &not_ready_yet, true),
    check("consumer::sees_its_test_environment", 27, &sees_its_test_environment),
};

}  // namespace consumer

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, consumer::table);
  return 0;
}
