// A program of checks that register themselves, run through quorl_elf::quorl_test_main:
// plain checks in named, nested and anonymous namespaces, typed checks, a table of cases
// and the attributes. Its second file (registered_more.cpp) shows that run_registered()
// sorts the checks of all files by name. The end-to-end tests compare its listings and
// reports exactly (registered_cases.py), spans and lines included: keep each macro call on
// one line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <quorl_test/quorl_test.hpp>

namespace zoo {

QUORL_TEST_CHECK(prints_its_name) { std::printf("zoo::prints_its_name ran\n"); }

namespace {
QUORL_TEST_CHECK(in_anonymous_namespace) { std::printf("anonymous namespaces are left out\n"); }
}  // namespace

namespace keeper::night {
QUORL_TEST_CHECK(nested_namespaces) {}
QUORL_TEST_CHECK(ignored_with_reason, quorl_test::ignore("the keeper sleeps")) {
  quorl_test::fail("must not run");
}
QUORL_TEST_CHECK(ignored_without_reason, quorl_test::ignore()) { quorl_test::fail("must not run"); }
}  // namespace keeper::night

QUORL_TEST_CHECK_TYPES(sizes, T, (char, std::uint32_t, std::pair<int, char>)) {
  std::printf("%zu\n", sizeof(T));
}

struct Animal {
  std::string sound;
  int legs;
};
const quorl_test::Case<Animal> animals[] = {
    {"cat", {"meow", 4}}, {"bird", {"tweet", 2}}, {"snake", {"hiss", 0}}};
QUORL_TEST_CHECK_CASES(legs, animal, animals) {
  std::printf("%s on %d legs\n", animal.sound.c_str(), animal.legs);
  quorl_test::assert_eq(animal.legs % 2, 0);
}

QUORL_TEST_CHECK(fails_as_expected, quorl_test::expect_failure("wrong")) {
  quorl_test::fail("something wrong");
}
QUORL_TEST_CHECK(passes_but_must_fail, quorl_test::expect_failure()) {}

}  // namespace zoo

QUORL_TEST_CHECK(aardvark_in_no_namespace) {}
