// A program with one check for each failure message of the assertions: the comparisons,
// QUORL_TEST_ASSERT on comparisons and other expressions, assert_near, assert_contains,
// the throw assertions, notes, skips and uncaught exceptions of every kind, plus one check
// whose assertions all pass. The end-to-end tests (tests/e2e/assertions_cases.py) compare
// its report with golden files; lines tagged "L:name" are where they expect locations.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <quorl_test/harness.hpp>

// Defines check function `name` and records the line its name stands on.
#define FIXTURE_CHECK(name)                       \
  constexpr std::uint64_t name##_line = __LINE__; \
  void name()

namespace assertions {
namespace {

struct Opaque {  // no operator<<, no range, no tuple: shown as a placeholder
  int hidden;
  // assert_eq needs this operator. It compares hidden, so Opaque{1} and Opaque{2} differ.
  bool operator==(const Opaque&) const = default;
};

struct Odd {};  // thrown, not derived from std::exception

// The text matters to two checks: "bang" does not occur in "boom" and must fail, while "boo" does
// and must pass.
[[noreturn]] void throw_runtime_error() { throw std::runtime_error("boom"); }
int returns_normally() { return 7; }
[[noreturn]] void throw_odd() { throw Odd{}; }
void fails_inside() { quorl_test::fail("the inner step failed"); }  // L:inner_failure

}  // namespace

FIXTURE_CHECK(eq_vectors) {
  quorl_test::assert_eq(std::vector<int>{1, 2, 3}, {1, 2, 4});  // L:eq_vectors
}

FIXTURE_CHECK(eq_float_against_double) {
  // 1.1f widened to double is about 1.1000000238, so it differs from the double 1.1.
  quorl_test::assert_eq(1.1f, 1.1);  // L:eq_float_against_double
}

FIXTURE_CHECK(eq_signed_against_unsigned) {
  // A plain == would convert -1 to 4294967295 and hold. The check fails only because the assertion
  // compares the mathematical values.
  quorl_test::assert_eq(-1, 4294967295u);  // L:eq_signed_against_unsigned
}

FIXTURE_CHECK(eq_unprintable) {
  quorl_test::assert_eq(Opaque{1}, Opaque{2});  // L:eq_unprintable
}

FIXTURE_CHECK(ne_fails) {
  quorl_test::assert_ne(std::string("same"), "same");  // L:ne_fails
}

FIXTURE_CHECK(lt_fails) {
  // By value 2 is not below -1, whereas the built-in < would convert -1 to a huge unsigned number
  // and pass.
  quorl_test::assert_lt(2u, -1);  // L:lt_fails
}

FIXTURE_CHECK(le_fails) {
  // Pairs compare first members first: 2 against 1 already decides, and the characters play no
  // part.
  quorl_test::assert_le(std::pair{2, 'b'}, std::pair{1, 'a'});  // L:le_fails
}

FIXTURE_CHECK(gt_fails) {
  // An empty optional orders below one that holds a value, even 0, so "greater" is false.
  quorl_test::assert_gt(std::optional<int>{}, std::optional<int>{0});  // L:gt_fails
}

FIXTURE_CHECK(ge_fails) {
  quorl_test::assert_ge(std::uint8_t{7}, std::int64_t{300});  // L:ge_fails
}

FIXTURE_CHECK(near_fails) {
  // The distance is 0.5, twice the tolerance, and all three numbers are exact in binary, so
  // rounding cannot change the outcome.
  quorl_test::assert_near(1.0, 1.5, 0.25);  // L:near_fails
}

FIXTURE_CHECK(near_bad_tolerance) {
  // The values are equal, so only the negative tolerance can make this step fail.
  quorl_test::assert_near(1.0, 1.0, -0.5);  // L:near_bad_tolerance
}

FIXTURE_CHECK(contains_text) {
  quorl_test::assert_contains(std::string("hello world"), "planet");  // L:contains_text
}

FIXTURE_CHECK(contains_element) {
  quorl_test::assert_contains(std::vector<std::string>{"one", "two"}, "three");  // L:contains_element
}

FIXTURE_CHECK(assert_comparison) {
  const int width = 3;
  const int height = 4;
  // The sides are 12 and 10.
  QUORL_TEST_ASSERT(width * height == 2 * width + height);  // L:assert_comparison
}

FIXTURE_CHECK(assert_mixed_types) {
  const std::map<std::string, int> counts{{"a", 1}, {"b", 2}};
  // The commas in the template arguments and braces are not shielded by parentheses, so the
  // preprocessor splits the expression and the macro has to accept a variable number of arguments.
  QUORL_TEST_ASSERT(counts == std::map<std::string, int>{{"a", 1}});  // L:assert_mixed_types
}

FIXTURE_CHECK(assert_bool) {
  const std::vector<int> empty;
  QUORL_TEST_ASSERT(!empty.empty());  // L:assert_bool
}

FIXTURE_CHECK(assert_value) {
  const unsigned flags = 0x3;
  // 0x3 & 0x4 is 0. The operand is an unsigned number tested for truth, not a bool.
  QUORL_TEST_ASSERT(flags & 0x4u);  // L:assert_value
}

FIXTURE_CHECK(assert_pointer) {
  const int* found = nullptr;
  QUORL_TEST_ASSERT(found);  // L:assert_pointer
}

FIXTURE_CHECK(assert_parenthesised) {
  const int a = 1;
  const int b = 3;
  // The inner parentheses turn the whole && expression into one bool operand; it is false because
  // b is 3.
  QUORL_TEST_ASSERT((a == 1 && b == 2));  // L:assert_parenthesised
}

FIXTURE_CHECK(throws_nothing) {
  QUORL_TEST_ASSERT_THROWS(returns_normally(), std::out_of_range);  // L:throws_nothing
}

FIXTURE_CHECK(throws_other_type) {
  // std::out_of_range derives from std::logic_error, so a std::runtime_error does not match it.
  QUORL_TEST_ASSERT_THROWS(throw_runtime_error(), std::out_of_range);  // L:throws_other_type
}

FIXTURE_CHECK(throws_non_standard) {
  QUORL_TEST_ASSERT_THROWS(throw_odd(), std::exception);  // L:throws_non_standard
}

FIXTURE_CHECK(throws_with_other_text) {
  QUORL_TEST_ASSERT_THROWS_WITH(throw_runtime_error(), std::runtime_error, "bang");  // L:with_other_text
}

FIXTURE_CHECK(throws_with_other_type) {
  // The thrown string equals the expected text, which leaves the wrong type as the sole reason to
  // fail.
  QUORL_TEST_ASSERT_THROWS_WITH(throw std::string("t"), std::logic_error, "t");  // L:with_other_type
}

FIXTURE_CHECK(no_throw_fails) {
  QUORL_TEST_ASSERT_NO_THROW(throw 42);  // L:no_throw_fails
}

FIXTURE_CHECK(inner_failure_is_not_a_throw) {
  // A failure inside the tested expression counts as the check's own, not as a std::exception that
  // satisfies the assertion. The expected location is therefore the tagged line in fails_inside().
  QUORL_TEST_ASSERT_THROWS(fails_inside(), std::exception);
  QUORL_TEST_ASSERT_NO_THROW(fails_inside());
}

// Two notes from one line, as a macro of the program's own makes them.
#define NOTE_ROW_AND_CELL(row, cell) \
  QUORL_TEST_NOTE(row);              \
  QUORL_TEST_NOTE(cell + " of 3")

FIXTURE_CHECK(notes_in_scope) {
  QUORL_TEST_NOTE("reading the table");
  {
    QUORL_TEST_NOTE("a note that went out of scope");
  }
  for (int row = 0; row < 3; ++row) {
    // Declared before the notes because their expressions are evaluated late, on a failure, and
    // still read it then.
    const std::string cell = "cell " + std::to_string(row);
    NOTE_ROW_AND_CELL(row, cell);
    // Rows 0 and 1 pass and their notes go with their scope. At row 2 the live notes are the outer
    // one, the row and "cell 2 of 3".
    QUORL_TEST_ASSERT(row < 2);  // L:notes_in_scope
  }
}

FIXTURE_CHECK(skips_with_reason) {
  quorl_test::assert_eq(1, 1);
  quorl_test::skip("no network here");
}

FIXTURE_CHECK(skips_without_reason) { quorl_test::skip(""); }

FIXTURE_CHECK(skips_on_spawned_thread) {
  std::thread worker = quorl_test::spawn([] { quorl_test::skip("decided on a worker"); });
  // Destroying a std::thread that is still joinable terminates the program, so the join must stay.
  worker.join();
}

FIXTURE_CHECK(uncaught_standard) {
  // A throw statement records no location, so the last step passed before it is tagged as the
  // place to expect.
  quorl_test::assert_eq(2, 2);  // L:uncaught_standard_last_step
  throw std::invalid_argument("bad header");
}

FIXTURE_CHECK(uncaught_string) { throw std::string("as a string"); }

FIXTURE_CHECK(uncaught_c_string) { throw "as a C string"; }

FIXTURE_CHECK(uncaught_integer) { throw -7L; }

FIXTURE_CHECK(uncaught_other) {
  QUORL_TEST_ASSERT(true);  // L:uncaught_other_last_step
  throw_odd();
}

FIXTURE_CHECK(everything_passes) {
  const std::vector<int> values{1, 2, 3};
  const int* const first = values.data();
  quorl_test::assert_eq(values, {1, 2, 3});
  quorl_test::assert_eq(std::string_view("text"), "text");
  quorl_test::assert_eq(-1, -1L);
  quorl_test::assert_ne(-1, 4294967295u);
  quorl_test::assert_lt(-1, 0u);
  // 1.5 is exact in both types, unlike 1.1 above, so the equal case of <= holds.
  quorl_test::assert_le(1.5f, 1.5);
  quorl_test::assert_gt(std::string("b"), "a");
  quorl_test::assert_ge(3, 3);
  // The sum is about 0.30000000000000004, off by far less than the tolerance.
  quorl_test::assert_near(0.1 + 0.2, 0.3, 1e-12);
  quorl_test::assert_contains(std::string_view("haystack"), "st");
  quorl_test::assert_contains(std::string("abc"), 'b');
  quorl_test::assert_contains(values, 2L);
  QUORL_TEST_ASSERT(values.size() == 3);
  QUORL_TEST_ASSERT(values[0] < values[1]);
  QUORL_TEST_ASSERT(first != nullptr);
  QUORL_TEST_ASSERT(first);
  QUORL_TEST_ASSERT(values.size() & 1u);
  QUORL_TEST_ASSERT(std::variant<int, std::string>{2} == std::variant<int, std::string>{2});
  QUORL_TEST_ASSERT_THROWS(values.at(7), std::out_of_range);
  QUORL_TEST_ASSERT_THROWS(values.at(7), std::exception);
  QUORL_TEST_ASSERT_THROWS_WITH(throw_runtime_error(), std::runtime_error, "boo");
  QUORL_TEST_ASSERT_THROWS(throw_odd(), Odd);
  QUORL_TEST_ASSERT_NO_THROW(values.at(2));
  int evaluations = 0;
  {
    QUORL_TEST_NOTE(++evaluations);  // evaluated only when a step fails
    // Had the note been evaluated on entry, the counter would be 1 here. The comparison after the
    // block shows that leaving the scope does not evaluate it either.
    QUORL_TEST_ASSERT(evaluations == 0);
  }
  quorl_test::assert_eq(evaluations, 0);
}

namespace {

constexpr quorl_test::CheckDescriptor check(std::string_view name, std::uint64_t line, void (*body)()) {
  // The literal has 14 characters and sizeof adds the terminating null, giving 15, the 1-based
  // column where the name starts.
  constexpr std::uint64_t column = sizeof "FIXTURE_CHECK(";
  // The name must begin with "assertions::", or the span is wrong. For eq_vectors the length is 22
  // - 12 = 10 and the end column 25, one past the name.
  const std::uint64_t length = name.size() - std::string_view("assertions::").size();
  return {.name = name,
          .source_file = "tests/programs/assertions_fixture_main.cpp",
          .start_line = line,
          .start_column = column,
          .end_line = line,
          .end_column = column + length,
          .ignore_message = std::nullopt,
          .body = body};
}

// Needs an earlier FIXTURE_CHECK of the same name, which defines both the function and its _line
// constant.
#define FIXTURE_ROW(name) check("assertions::" #name, name##_line, &(name))

// A check without a row here still compiles but never reaches the harness.
constexpr std::array table{
    FIXTURE_ROW(eq_vectors),
    FIXTURE_ROW(eq_float_against_double),
    FIXTURE_ROW(eq_signed_against_unsigned),
    FIXTURE_ROW(eq_unprintable),
    FIXTURE_ROW(ne_fails),
    FIXTURE_ROW(lt_fails),
    FIXTURE_ROW(le_fails),
    FIXTURE_ROW(gt_fails),
    FIXTURE_ROW(ge_fails),
    FIXTURE_ROW(near_fails),
    FIXTURE_ROW(near_bad_tolerance),
    FIXTURE_ROW(contains_text),
    FIXTURE_ROW(contains_element),
    FIXTURE_ROW(assert_comparison),
    FIXTURE_ROW(assert_mixed_types),
    FIXTURE_ROW(assert_bool),
    FIXTURE_ROW(assert_value),
    FIXTURE_ROW(assert_pointer),
    FIXTURE_ROW(assert_parenthesised),
    FIXTURE_ROW(throws_nothing),
    FIXTURE_ROW(throws_other_type),
    FIXTURE_ROW(throws_non_standard),
    FIXTURE_ROW(throws_with_other_text),
    FIXTURE_ROW(throws_with_other_type),
    FIXTURE_ROW(no_throw_fails),
    FIXTURE_ROW(inner_failure_is_not_a_throw),
    FIXTURE_ROW(notes_in_scope),
    FIXTURE_ROW(skips_with_reason),
    FIXTURE_ROW(skips_without_reason),
    FIXTURE_ROW(skips_on_spawned_thread),
    FIXTURE_ROW(uncaught_standard),
    FIXTURE_ROW(uncaught_string),
    FIXTURE_ROW(uncaught_c_string),
    FIXTURE_ROW(uncaught_integer),
    FIXTURE_ROW(uncaught_other),
    FIXTURE_ROW(everything_passes),
};

}  // namespace
}  // namespace assertions

int main(int argc, char** argv) {
  // Returns if, for example, only everything_passes is selected; a selected check that fails makes
  // the harness end the process itself.
  quorl_test::test_main_static(argc, argv, assertions::table);
  return 0;
}
