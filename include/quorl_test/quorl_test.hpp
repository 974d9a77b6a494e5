// quorl_test: everything a file of checks includes. The harness (test_main_static, the
// steps, spawn) and the registration macros with run_registered().
//
//   #include <quorl_test/quorl_test.hpp>
//
//   namespace digits {
//   QUORL_TEST_CHECK(parses_seven) { quorl_test::assert_eq(parse_digit('7'), 7); }
//   }
//
// Linked with quorl_elf::quorl_test_main, that is a whole program: `--list` prints
// "digits::parses_seven: test". See docs/writing-checks.md.
#pragma once

#include <quorl_test/harness.hpp>
#include <quorl_test/registration.hpp>
