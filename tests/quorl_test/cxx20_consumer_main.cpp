// A consumer of the harness built as C++20: the public headers must compile without C++23
// library features, and the assertions work the same. It runs as a test (all its checks
// pass, status 0); under C++20 with GCC 12 must_succeed for std::expected is absent.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <quorl_test/assertions.hpp>
#include <quorl_test/harness.hpp>

static_assert(__cplusplus == 202002L, "this target is meant to build as C++20");

namespace cxx20 {
namespace {

[[noreturn]] void throws_range_error() { throw std::range_error("out of range"); }

void comparisons() {
  const std::vector<int> values{1, 2, 3};
  quorl_test::assert_eq(values, {1, 2, 3});
  quorl_test::assert_ne(-1, 4294967295u);
  quorl_test::assert_lt(1.1, 1.1f);  // 1.1f is the larger: no narrowing
  quorl_test::assert_le(std::string("a"), "a");
  quorl_test::assert_gt(values.size(), 2);
  quorl_test::assert_ge(std::optional<int>{3}, 3);
  quorl_test::assert_near(0.1 + 0.2, 0.3, 1e-9);
  quorl_test::assert_contains(std::string_view("needle in a haystack"), "hay");
  quorl_test::assert_contains(values, 2);
  QUORL_TEST_ASSERT(values.size() == 3u);
  QUORL_TEST_ASSERT(!values.empty());
}

void exceptions_notes_and_skips() {
  QUORL_TEST_NOTE("a note costs nothing until a step fails");
  QUORL_TEST_ASSERT_THROWS(throws_range_error(), std::runtime_error);
  QUORL_TEST_ASSERT_THROWS_WITH(throws_range_error(), std::range_error, "range");
  QUORL_TEST_ASSERT_NO_THROW(std::string("fine"));
}

void skips() { quorl_test::skip("skipped under C++20 too"); }

constexpr quorl_test::CheckDescriptor check(std::string_view name, void (*body)()) {
  return {.name = name,
          .source_file = "tests/quorl_test/cxx20_consumer_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 2,
          .ignore_message = std::nullopt,
          .body = body};
}

constexpr std::array table{
    check("cxx20::comparisons", &comparisons),
    check("cxx20::exceptions_notes_and_skips", &exceptions_notes_and_skips),
    check("cxx20::skips", &skips),
};

}  // namespace
}  // namespace cxx20

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, cxx20::table);
  return 0;
}
