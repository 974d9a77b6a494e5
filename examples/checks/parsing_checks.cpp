// Checks of the text form, with an ignored check and one that must fail.
#include <quorl_test/quorl_test.hpp>

#include "temperature.hpp"

namespace parsing {
namespace {

QUORL_TEST_CHECK(reads_what_format_writes) {
  for (const long tenths : {-405L, -3L, 0L, 7L, 215L, 1000L}) {
    quorl_test::assert_eq(temperature::parse(temperature::format(tenths)).value_or(-1), tenths);
  }
}

// Passes only by failing with a message that contains "no value".
QUORL_TEST_CHECK(refuses_fahrenheit, quorl_test::expect_failure("no value")) {
  if (!temperature::parse("70F")) quorl_test::fail("no value for 70F");
}

QUORL_TEST_CHECK(reads_kelvin, quorl_test::ignore("kelvin is not supported yet")) {
  quorl_test::assert_eq(temperature::parse("300K").value_or(0), 269L);
}

}  // namespace
}  // namespace parsing
