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
A case file may also define SOURCE, the fixture source its {at:TAG} refer to (default
tests/programs/fixture_main.cpp).
An expected text is a string or a common.Golden, a file under golden/ that
tools/approve.py rewrites from a run. Expected texts may contain {prog} (the program path,
as passed in argv[0]) and {at:TAG} (the file:line:column of the step on the fixture line
marked "L:TAG"; the column is where the compiler puts a call's source location: GCC at
the call's "(", clang at the start of the callee's name; for a QUORL_TEST_ macro, GCC at
the start of its name, clang at its closing ")"). Times are written as <time>, durations
at the end of an outcome line as <D.DDDs>.
"""

import argparse
import os
import re
import runpy
import sys

from common import Golden, differences, normalise_time, print_outcome, run, text

FIXTURE_SOURCE = "tests/programs/fixture_main.cpp"
OUTCOME_LINE = re.compile(r"^test \S+ \.\.\. ")


def case_source(path):
    """The fixture source whose tagged lines the case file's {at:TAG} refer to."""
    return runpy.run_path(path).get("SOURCE", FIXTURE_SOURCE)


def closing_parenthesis(line, opening):
    """The index of the ")" that closes the "(" at `opening` (string literals in between are
    taken as code: the fixtures put no parentheses in them)."""
    depth = 0
    for index in range(opening, len(line)):
        depth += {"(": 1, ")": -1}.get(line[index], 0)
        if depth == 0:
            return index
    raise ValueError(f"no closing parenthesis in {line!r}")


def step_locations(source_dir, compiler, fixture_source=FIXTURE_SOURCE):
    """{tag: "file:line:column"} for the lines of the fixture marked "L:tag"."""
    locations = {}
    with open(os.path.join(source_dir, fixture_source), encoding="utf-8") as source:
        for number, line in enumerate(source, start=1):
            match = re.search(r"// L:(\w+)", line)
            if not match:
                continue
            macro = re.search(r"\bQUORL_TEST_\w+\(", line)
            if macro:
                column = closing_parenthesis(line, macro.end() - 1) + 1 if compiler == "Clang" else macro.start() + 1
            else:
                start = line.index("quorl_test::")
                column = start + 1 if compiler == "Clang" else line.index("(", start) + 1
            locations[match.group(1)] = f"{fixture_source}:{number}:{column}"
    return locations


class Placeholders:
    """The parts of an expected text that differ between builds: {prog} and {at:TAG}."""

    def __init__(self, program, locations, fixture_source=FIXTURE_SOURCE):
        self.program = program
        self.locations = locations
        self.tags = {where: tag for tag, where in locations.items()}
        self.location = re.compile(re.escape(fixture_source) + r":\d+:\d+")

    def expand(self, expected):
        expected = expected.replace("{prog}", self.program)
        return re.sub(r"\{at:(\w+)\}", lambda m: self.locations[m.group(1)], expected)

    def insert(self, actual):
        """The inverse of expand(), for output that is to become a golden file."""
        actual = self.location.sub(lambda m: f"{{at:{self.tags[m[0]]}}}" if m[0] in self.tags else m[0], actual)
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


def check_case(case, programs, locations, fixture_source):
    program, out, err, status = run_case(case, programs)
    placeholders = Placeholders(program, locations, fixture_source)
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
    fixture_source = case_source(options.cases)
    locations = step_locations(options.source_dir, options.compiler, fixture_source)
    failed = 0
    for case in cases:
        problems = check_case(case, options.programs, locations, fixture_source)
        print_outcome(case["name"], problems)
        failed += bool(problems)
    print(f"{len(cases) - failed} of {len(cases)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
