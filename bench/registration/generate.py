#!/usr/bin/env python3
"""Writes the sources of the registration benchmark.

  generate.py --output-dir DIR

writes into DIR:
  checks_quorl.cpp      1,000 QUORL_TEST_CHECKs with one assertion each (quorl_elf::quorl_test_main)
  checks_gtest.cpp      the same as GoogleTest TEST + EXPECT_EQ (GoogleTest's main)
  checks_doctest.cpp    the same as doctest TEST_CASE + CHECK (doctest's main in the file)
  startup_macros_N.cpp  10,000 QUORL_TEST_CHECKs over ten files (quorl_test_main)
  startup_table_N.cpp   the same 10,000 checks as plain functions, and
  startup_table.cpp     their hand-written constexpr table, sorted, for test_main_static()

Every check compares the result of an opaque call with a constant, so that no framework
can fold its assertion away. ASSERTION chooses the quorl_test assertion.
"""

import argparse
import os

ASSERTION = "assert_eq"  # or QUORL_TEST_ASSERT
QUORL_ASSERTIONS = {
    "assert_eq": "quorl_test::assert_eq(bench::echo({n}), {n});",
    "QUORL_TEST_ASSERT": "QUORL_TEST_ASSERT(bench::echo({n}) == {n});",
}
CHECKS = 1_000
STARTUP_CHECKS = 10_000
STARTUP_FILES = 10

ECHO = """namespace bench {
int echo(int value);  // defined in another file: the compiler cannot see the result
}
"""
ECHO_SOURCE = "namespace bench {\nint echo(int value) { return value; }\n}\n"


def quorl_checks(count, first=0):
    body = QUORL_ASSERTIONS[ASSERTION]
    lines = ["#include <quorl_test/quorl_test.hpp>", "", ECHO, "namespace checks {"]
    for n in range(first, first + count):
        lines.append(f"QUORL_TEST_CHECK(check_{n:05}) {{ {body.format(n=n)} }}")
    lines.append("}  // namespace checks")
    return "\n".join(lines) + "\n"


def gtest_checks(count):
    lines = ["#include <gtest/gtest.h>", "", ECHO]
    for n in range(count):
        lines.append(f"TEST(checks, check_{n:05}) {{ EXPECT_EQ(bench::echo({n}), {n}); }}")
    return "\n".join(lines) + "\n"


def doctest_checks(count):
    lines = ["#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN", "#include <doctest/doctest.h>", "", ECHO]
    for n in range(count):
        lines.append(f'TEST_CASE("checks::check_{n:05}") {{ CHECK(bench::echo({n}) == {n}); }}')
    return "\n".join(lines) + "\n"


def table_functions(first, count):
    body = QUORL_ASSERTIONS[ASSERTION]
    lines = ["#include <quorl_test/quorl_test.hpp>", "", ECHO, "namespace checks {"]
    for n in range(first, first + count):
        lines.append(f"void check_{n:05}() {{ {body.format(n=n)} }}")
    lines.append("}  // namespace checks")
    return "\n".join(lines) + "\n"


def table_main(count):
    lines = ["#include <array>", "", "#include <quorl_test/harness.hpp>", "", "namespace checks {"]
    lines += [f"void check_{n:05}();" for n in range(count)]
    lines += ["", f"constexpr std::array<quorl_test::CheckDescriptor, {count}> table{{{{"]
    for n in range(count):
        lines.append(f'    {{.name = "checks::check_{n:05}", .source_file = "startup_table_{n // (count // STARTUP_FILES)}.cpp", '
                     f'.start_line = {n % (count // STARTUP_FILES) + 5}, .start_column = 6, '
                     f'.end_line = {n % (count // STARTUP_FILES) + 5}, .end_column = 17, '
                     f'.ignore_message = std::nullopt, .body = &check_{n:05}}},')
    lines += ["}};", "}  // namespace checks", "",
              "int main(int argc, char** argv) { quorl_test::test_main_static(argc, argv, checks::table); }"]
    return "\n".join(lines) + "\n"


def write(directory, name, text):
    with open(os.path.join(directory, name), "w", encoding="utf-8") as out:
        out.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output-dir", required=True)
    directory = parser.parse_args().output_dir
    os.makedirs(directory, exist_ok=True)
    write(directory, "echo.cpp", ECHO_SOURCE)
    write(directory, "checks_quorl.cpp", quorl_checks(CHECKS))
    write(directory, "checks_gtest.cpp", gtest_checks(CHECKS))
    write(directory, "checks_doctest.cpp", doctest_checks(CHECKS))
    per_file = STARTUP_CHECKS // STARTUP_FILES
    for i in range(STARTUP_FILES):
        write(directory, f"startup_macros_{i}.cpp", quorl_checks(per_file, i * per_file))
        write(directory, f"startup_table_{i}.cpp", table_functions(i * per_file, per_file))
    write(directory, "startup_table.cpp", table_main(STARTUP_CHECKS))


if __name__ == "__main__":
    main()
