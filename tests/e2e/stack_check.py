#!/usr/bin/env python3
"""Runs the stack fixture (tests/programs/stack_fixture_main.cpp) and checks the stacks of
check threads: 8 MiB whatever the stack limit says (unlimited included, where the C
library would give threads 2 MiB), the size QUORL_TEST_STACK_SIZE sets, and that an
overflow faults just below the stack, where the guard is, and ends the process by SIGSEGV.

Usage: stack_check.py --program PATH
Exits 77 (skipped) when the stack limit cannot be raised to unlimited.
"""

import argparse
import resource
import signal
import sys

from common import differences, normalise_time, print_outcome, run, text

GUARD_HIT = "stack fixture: the overflow faulted in the page below the stack\n"


def passing_report(name):
    return (f"\nrunning 1 test\ntest {name} ... ok\n\n"
            "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out; finished in <time>\n\n")


# (name, stack limit: "unlimited" or None for the limit this script runs under,
#  environment, arguments, expected: "passes" / "overflows" / "guard hit")
CASES = [
    ("6 MiB of recursion passes under an unlimited stack limit", "unlimited", {"STACK_FIXTURE_DEPTH_KIB": "6144"},
     ["--exact", "stack::recurses_deep"], "passes"),
    ("QUORL_TEST_STACK_SIZE=16M lets 12 MiB of recursion pass", None,
     {"QUORL_TEST_STACK_SIZE": "16M", "STACK_FIXTURE_DEPTH_KIB": "12288"}, ["--exact", "stack::recurses_deep"],
     "passes"),
    ("QUORL_TEST_STACK_SIZE=4M makes 6 MiB of recursion overflow", "unlimited",
     {"QUORL_TEST_STACK_SIZE": "4M", "STACK_FIXTURE_DEPTH_KIB": "6144"}, ["--exact", "stack::recurses_deep"],
     "overflows"),
    ("an overflow faults in the guard below the stack", None, {}, ["--exact", "stack::overflows"], "guard hit"),
    ("the same beside a deep check on a second worker", "unlimited", {"STACK_FIXTURE_DEPTH_KIB": "6144"},
     ["--test-threads", "2"], "guard hit"),
    ("the same with a stack of 1M", None, {"QUORL_TEST_STACK_SIZE": "1M"}, ["--exact", "stack::overflows"],
     "guard hit"),
]


def check_case(program, env, args, expected):
    out, err, status = run([program, *args], env=env)
    if expected == "passes":
        name = args[-1]
        return (differences("stdout", passing_report(name), normalise_time(text(out))) +
                differences("stderr", "", text(err)) + differences("status", "0", str(status)))
    if expected == "overflows" and "AddressSanitizer: stack-overflow" in text(err):
        return differences("status", "1", str(status))  # the sanitizer's own report of the fault
    problems = differences("status", str(-signal.SIGSEGV), str(status))
    if expected == "guard hit" and GUARD_HIT not in text(err):
        problems.append(f"standard error does not say the guard was hit:\n{text(err)}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    program = parser.parse_args().program

    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    if hard != resource.RLIM_INFINITY:
        print("skipped: the hard stack limit is not unlimited")
        return 77
    failed = False
    for name, limit, env, args, expected in CASES:
        # The program inherits this process's stack limit.
        resource.setrlimit(resource.RLIMIT_STACK, (resource.RLIM_INFINITY if limit else soft, hard))
        try:
            problems = check_case(program, env, args, expected)
        finally:
            resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))
        print_outcome(name, problems)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
