// Checks of the conversion: plain checks, a table of cases and a typed check.
#include <cstdint>

#include <quorl_test/quorl_test.hpp>

#include "temperature.hpp"

namespace conversion {

QUORL_TEST_CHECK(freezing_point) { quorl_test::assert_eq(temperature::celsius_to_fahrenheit(0), 320L); }

// One check per row: conversion::known_points::boiling, ::body, ::minus_forty.
struct Point {
  long celsius, fahrenheit;
};
constexpr quorl_test::Case<Point> points[] = {
    {"boiling", {1000, 2120}},
    {"body", {370, 986}},
    {"minus_forty", {-400, -400}},
};
QUORL_TEST_CHECK_CASES(known_points, point, points) {
  quorl_test::assert_eq(temperature::celsius_to_fahrenheit(point.celsius), point.fahrenheit);
}

// One check per type: conversion::rounds_to_nearest<short>, <int>, <std::int64_t>.
QUORL_TEST_CHECK_TYPES(rounds_to_nearest, T, (short, int, std::int64_t)) {
  const T tenths = 1;  // 0.1 C is 32.18 F
  quorl_test::assert_eq(temperature::celsius_to_fahrenheit(tenths), 322L);
}

}  // namespace conversion
