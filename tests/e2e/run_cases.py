#!/usr/bin/env python3
"""End-to-end runner: executes the built programs with each case of a case table and
compares their exact standard output, standard error and exit status with the case's
expectations. Only the run time in the summary line and the checks' durations of
--report-time are normalised.

Usage: run_cases.py --cases FILE --source-dir DIR --compiler ID NAME=PROGRAM...

A case file is a Python file that defines CASES, a list of dicts with the keys
  name, program (default: the file's PROGRAM), args, stdout, stderr (default ""), status,
  env (default {}: added to the environment, from which every setting the harness reads is
       removed: see common.environment),
  output: "pipe" (default), "pty" (a raw pseudo-terminal), "devfull" or "closed-pipe",
  unordered (default False): the "test NAME ... OUTCOME" lines may come in any order.
An expected text is a string or a common.Golden, a file under golden/ that
tools/approve.py rewrites from a run. Expected texts may contain {prog} (the program path,
as passed in argv[0]) and {at:TAG} (the file:line:column of the failing step on the
fixture line marked "L:TAG"; the column is where the compiler puts a call's source
location: GCC at the call's "(", clang at the start of the callee's name). Times are
written as <time>, durations at the end of an outcome line as <D.DDDs>.
"""

import argparse
import os
import re
import runpy
import sys

from common import Golden, differences, normalise_time, print_outcome, run, text

FIXTURE_SOURCE = "tests/programs/fixture_main.cpp"
LOCATION = re.compile(re.escape(FIXTURE_SOURCE) + r":\d+:\d+")
OUTCOME_LINE = re.compile(r"^test \S+ \.\.\. ")


def step_locations(source_dir, compiler):
    """{tag: "file:line:column"} for the lines of the fixture marked "L:tag"."""
    locations = {}
    with open(os.path.join(source_dir, FIXTURE_SOURCE), encoding="utf-8") as source:
        for number, line in enumerate(source, start=1):
            match = re.search(r"// L:(\w+)", line)
            if not match:
                continue
            start = line.index("quorl_test::")
            column = start + 1 if compiler == "Clang" else line.index("(", start) + 1
            locations[match.group(1)] = f"{FIXTURE_SOURCE}:{number}:{column}"
    return locations


class Placeholders:
    """The parts of an expected text that differ between builds: {prog} and {at:TAG}."""

    def __init__(self, program, locations):
        self.program = program
        self.locations = locations
        self.tags = {where: tag for tag, where in locations.items()}

    def expand(self, expected):
        expected = expected.replace("{prog}", self.program)
        return re.sub(r"\{at:(\w+)\}", lambda m: self.locations[m.group(1)], expected)

    def insert(self, actual):
        """The inverse of expand(), for output that is to become a golden file."""
        actual = LOCATION.sub(lambda m: f"{{at:{self.tags[m[0]]}}}" if m[0] in self.tags else m[0], actual)
        return actual.replace(self.program, "{prog}")


def sort_outcome_lines(report):
    """The outcome lines in sorted order, everything else in place."""
    lines = report.split("\n")
    indices = [i for i, line in enumerate(lines) if OUTCOME_LINE.match(line)]
    for i, line in zip(indices, sorted(lines[i] for i in indices)):
        lines[i] = line
    return "\n".join(lines)


def parse_options(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("programs", nargs="+", help="NAME=PATH")
    options = parser.parse_args(argv)
    options.programs = dict(p.split("=", 1) for p in options.programs)
    return options


def load_cases(path):
    """The cases of a case file, each naming its program."""
    table = runpy.run_path(path)
    return [{"program": table.get("PROGRAM"), **case} for case in table["CASES"]]


def run_case(case, programs):
    """(program path, standard output, standard error, exit status) of one run of a case,
    the output as text with the run time normalised."""
    program = programs[case["program"]]
    out, err, status = run([program, *case.get("args", [])], case.get("env"), case.get("output", "pipe"))
    return program, normalise_time(text(out)), text(err), status


def expected_text(expectation):
    return expectation.read() if isinstance(expectation, Golden) else expectation


def check_case(case, programs, locations):
    program, out, err, status = run_case(case, programs)
    placeholders = Placeholders(program, locations)
    try:
        expected_out = placeholders.expand(expected_text(case["stdout"]))
        expected_err = placeholders.expand(expected_text(case.get("stderr", "")))
    except FileNotFoundError as error:
        return [f"--- no golden file {error.filename} (tools/approve.py writes it from a run)"]
    if case.get("unordered"):
        out, expected_out = sort_outcome_lines(out), sort_outcome_lines(expected_out)
    problems = differences("stdout", expected_out, out) + differences("stderr", expected_err, err)
    if status != case["status"]:
        problems.append(f"--- exit status {status}, expected {case['status']}")
    return problems


def main():
    options = parse_options()
    cases = load_cases(options.cases)
    locations = step_locations(options.source_dir, options.compiler)
    failed = 0
    for case in cases:
        problems = check_case(case, options.programs, locations)
        print_outcome(case["name"], problems)
        failed += bool(problems)
    print(f"{len(cases) - failed} of {len(cases)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
