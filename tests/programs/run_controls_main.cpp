// A program for the end-to-end tests of the run controls: ten quick checks whose start
// order --shuffle changes, a group for --fail-fast (slow checks that are still running
// when another fails, an expected failure, an ignored check, checks after the failure),
// and names with "::" inside angle brackets for the JUnit classname.
#include <array>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <quorl_test/harness.hpp>

namespace {

void passes() {}

// Long enough that the failing check of its group ends while it still runs.
void sleeps() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

void fails_as_expected() { quorl_test::fail("as expected"); }

// An exception, whose failure text has no source location that would differ between
// compilers.
void fails() { throw std::runtime_error("stop here"); }

constexpr quorl_test::CheckDescriptor check(std::string_view name, void (*body)(), bool ignored = false,
                                            quorl_test::ExpectedFailure expected = {}) {
  return {.name = name,
          .source_file = "tests/programs/run_controls_main.cpp",
          .start_line = 1,
          .start_column = 1,
          .end_line = 1,
          .end_column = 2,
          .ignored = ignored,
          .ignore_message = ignored ? std::optional<std::string_view>("not today") : std::nullopt,
          .expected_failure = expected,
          .body = body};
}

constexpr quorl_test::ExpectedFailure any_failure{quorl_test::ExpectedFailure::Kind::any, {}};

constexpr std::array table{
    check("order::c0", &passes),
    check("order::c1", &passes),
    check("order::c2", &passes),
    check("order::c3", &passes),
    check("order::c4", &passes),
    check("order::c5", &passes),
    check("order::c6", &passes),
    check("order::c7", &passes),
    check("order::c8", &passes),
    check("order::c9", &passes),
    check("stop::a_sleeps", &sleeps),
    check("stop::b_fails_as_expected", &fails_as_expected, false, any_failure),
    check("stop::c_fails", &fails),
    check("stop::d_ignored", &passes, true),
    check("stop::e_sleeps", &sleeps),
    check("stop::f_sleeps", &sleeps),
    check("stop::g_sleeps", &sleeps),
    check("stop::h_passes", &passes),
    check("repr::test<std::vector<int>>", &passes),
    check("repr::outer<a::b>::inner", &passes),
    check("repr<a::b>", &passes),
};

}  // namespace

int main(int argc, char** argv) {
  quorl_test::test_main_static(argc, argv, table);
  return 0;
}
