#!/usr/bin/env python3
"""End-to-end checks of the time limit and of threads started with spawn() that outlive
their check, on tests/programs/limits_fixture_main.cpp: every layout, one and four
workers, the option and the environment setting, XML_OUTPUT_FILE, and the errors of bad
values. Limits are fractions of a second so that the runs stay short; the checks that
hang are left running and the process must end without them.

Usage: limits_checks.py --program PATH --xmllint PATH
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from common import differences, normalise_time, print_outcome, run, text

LIMIT = "0.3"
TIMED = ["ends_in_time", "hangs", "quick"]  # the two hanging checks, and two that pass
ONE = ["--test-threads", "1"]
FOUR = ["--test-threads", "4"]
THREAD_NUMBER = re.compile(r"' \(\d+\)")

HANG_TEXT = ("before the hang\n\nthread 'limits::hangs' (3) passed its time limit:\n"
             "the check ran for more than 0.3 seconds\n")
SILENT_HANG_TEXT = ("\nthread 'limits::hangs_silently' (4) passed its time limit:\n"
                    "the check ran for more than 0.3 seconds\n")
FAILURES = f"""
failures:

---- limits::hangs stdout ----
{HANG_TEXT}
---- limits::hangs_silently stdout ----
{SILENT_HANG_TEXT}

failures:
    limits::hangs
    limits::hangs_silently

test result: FAILED. 2 passed; 2 failed; 0 ignored; 0 measured; 3 filtered out; finished in <time>

"""
PRETTY = """
running 4 tests
test limits::ends_in_time ... ok
test limits::hangs ... FAILED
test limits::hangs_silently ... FAILED
test limits::quick ... ok
""" + FAILURES
TERSE = "\nrunning 4 tests\n.FF.\n" + FAILURES

LATE_FAILURE = """
failures:

---- limits::spawned_thread_fails_late stdout after the check ended ----
the late thread fails now

thread 'limits::spawned_thread_fails_late' (N) failed with an uncaught exception:
std::runtime_error: late trouble
no step had passed before it

note: the check limits::spawned_thread_fails_late had already been reported when a thread it started failed; \
it counts as failed


failures:
    limits::spawned_thread_fails_late
"""
LATE_PRETTY = """
running 3 tests
test limits::spawned_thread_fails_late ... ok
test limits::spawned_thread_prints_late ... ok
test limits::waits_for_late_threads ... ok
test limits::spawned_thread_fails_late ... FAILED (after it had been reported)
""" + LATE_FAILURE + """
test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 4 filtered out; finished in <time>

"""
LATE_SHOWN = """
running 3 tests
test limits::spawned_thread_fails_late ... ok
test limits::spawned_thread_prints_late ... ok
test limits::waits_for_late_threads ... ok
test limits::spawned_thread_fails_late ... FAILED (after it had been reported)

successes:

---- limits::spawned_thread_fails_late stdout ----
the check itself passes

---- limits::spawned_thread_prints_late stdout after the check ended ----
printed after the check ended


successes:
    limits::spawned_thread_fails_late
    limits::spawned_thread_prints_late
    limits::waits_for_late_threads
""" + LATE_FAILURE + """
test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 4 filtered out; finished in <time>

"""
LATE = ["spawned_thread", "waits_for_late_threads"]


class Checker:
    def __init__(self, options):
        self.options = options
        self.failed = 0

    def run(self, args, env=None):
        """(stdout, stderr, status, seconds) of one run of the fixture."""
        started = time.monotonic()
        out, err, status = run([self.options.program, *args], env, timeout=30)
        return text(out), text(err), status, time.monotonic() - started

    def case(self, name, problems):
        print_outcome(name, problems)
        self.failed += bool(problems)

    def text_case(self, name, args, expected, env=None, unordered=False, status=101, expected_err=""):
        out, err, got, seconds = self.run(args, env)
        out = THREAD_NUMBER.sub("' (N)", normalise_time(out)) if "(N)" in expected else normalise_time(out)
        if unordered:
            out, expected = sorted_lines(out), sorted_lines(expected)
        problems = differences("stdout", expected, out) + differences("stderr", expected_err, err)
        if got != status:
            problems.append(f"--- exit status {got}, expected {status}")
        # The hanging checks are left behind: the run ends soon after their limit.
        if seconds > 10:
            problems.append(f"--- the run took {seconds:.1f} s")
        self.case(name, problems)


def sorted_lines(report):
    """The outcome lines sorted, everything else in place (several workers end in any order)."""
    lines = report.split("\n")
    indices = [i for i, line in enumerate(lines) if line.startswith("test ") and " ... " in line]
    for i, line in zip(indices, sorted(lines[i] for i in indices)):
        lines[i] = line
    return "\n".join(lines)


def check_json(c, workers):
    out, err, status, _ = c.run([*workers, "--format", "json", "--time-limit", LIMIT, *TIMED])
    problems = [] if status == 101 and err == "" else [f"--- status {status}, stderr {err!r}"]
    try:
        objects = [json.loads(line) for line in out.splitlines()]
    except json.JSONDecodeError as error:
        c.case(f"json, {workers[1]} worker(s)", [f"--- not JSON Lines: {error}\n{out}"])
        return
    finished = {o["name"]: o for o in objects if o["event"] == "check_finished"}
    expect = {
        "limits::hangs": ("failed", "the check ran for more than 0.3 seconds", HANG_TEXT),
        "limits::hangs_silently": ("failed", "the check ran for more than 0.3 seconds", SILENT_HANG_TEXT),
        "limits::ends_in_time": ("ok", None, None),
        "limits::quick": ("ok", None, None),
    }
    for name, wanted in expect.items():
        got = finished.get(name, {})
        if (got.get("outcome"), got.get("message"), got.get("output")) != wanted:
            problems.append(f"--- {name}: {got}")
        elif got["outcome"] == "failed" and not 0.3 <= got["duration"] < 5:
            problems.append(f"--- {name} lasted {got['duration']} s")
    last = objects[-1] if objects else {}
    if (last.get("event"), last.get("passed"), last.get("failed")) != ("suite_finished", 2, 2):
        problems.append(f"--- last line {last}")
    c.case(f"json, {workers[1]} worker(s)", problems)


def junit_problems(c, document, label):
    """The problems of a JUnit document of the timed checks."""
    lint = subprocess.run([c.options.xmllint, "--noout", "-"], input=document.encode(), capture_output=True)
    if lint.returncode != 0:
        return [f"--- {label} is not well-formed: {lint.stderr.decode()}"]
    root = ElementTree.fromstring(document)
    suite = root.find("testsuite")
    problems = []
    if (root.get("tests"), root.get("failures")) != ("4", "2"):
        problems.append(f"--- {label} counts {root.attrib}")
    cases = {case.get("name"): case for case in suite.iter("testcase")}
    for name, output in (("hangs", HANG_TEXT), ("hangs_silently", SILENT_HANG_TEXT)):
        failure = cases[name].find("failure")
        if failure is None or (failure.get("message"), failure.get("type")) != (
                "the check ran for more than 0.3 seconds", "time-limit"):
            problems.append(f"--- {label}: {name} has no time-limit failure")
        if cases[name].findtext("system-out") != output:
            problems.append(f"--- {label}: {name} output {cases[name].findtext('system-out')!r}")
    if cases["quick"].find("failure") is not None:
        problems.append(f"--- {label}: quick failed")
    return problems


def check_junit(c, workers):
    out, err, status, _ = c.run([*workers, "--format", "junit", "--time-limit", LIMIT, *TIMED])
    problems = [] if status == 101 and err == "" else [f"--- status {status}, stderr {err!r}"]
    c.case(f"junit, {workers[1]} worker(s)", problems + junit_problems(c, out, "the document"))


def check_xml_output_file(c):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "report.xml")
        out, err, status, _ = c.run([*ONE, "--time-limit", LIMIT, *TIMED], {"XML_OUTPUT_FILE": path})
        problems = differences("stdout", PRETTY, normalise_time(out))
        if status != 101 or err:
            problems.append(f"--- status {status}, stderr {err!r}")
        if not os.path.exists(path):
            problems.append("--- XML_OUTPUT_FILE was not written")
        else:
            with open(path, encoding="utf-8") as report:
                problems += junit_problems(c, report.read(), "XML_OUTPUT_FILE")
    c.case("XML_OUTPUT_FILE is complete before the process ends", problems)


def check_errors(c):
    for args, env, message in [
        (["--time-limit", "0"], None,
         "error: argument for --time-limit must be a number of seconds > 0 (error: the number is zero)\n"),
        (["--time-limit=1h"], None,
         "error: argument for --time-limit must be a number of seconds > 0 (error: not a decimal number)\n"),
        ([], {"QUORL_TEST_TIME_LIMIT": "-1"},
         "error: the environment setting QUORL_TEST_TIME_LIMIT is \"-1\", but it should be a positive number of "
         "seconds, such as 30 or 0.5\n"),
    ]:
        out, err, status, _ = c.run(args, env)
        problems = differences("stderr", message, err) + differences("stdout", "", out)
        if status != 101:
            problems.append(f"--- exit status {status}")
        c.case(f"refused: {args or env}", problems)


def check_failure_after_report(c):
    """A late failure after the report is complete: told on standard error, status 101."""
    out, err, status, _ = c.run([*ONE, "--exact", "limits::spawned_thread_fails_late"],
                                {"LIMITS_FIXTURE_LINGER": "1"})
    expected_out = ("\nrunning 1 test\ntest limits::spawned_thread_fails_late ... ok\n\n"
                    "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out; "
                    "finished in <time>\n\nthe late thread fails now\n")
    expected_err = ("\nthread 'limits::spawned_thread_fails_late' (N) failed with an "
                    "uncaught exception:\nstd::runtime_error: late trouble\nno step had passed before it\n"
                    "error: a thread that the check "
                    "limits::spawned_thread_fails_late started with spawn failed after the check had been "
                    "reported: std::runtime_error: late trouble\n")
    problems = differences("stdout", expected_out, normalise_time(out))
    problems += differences("stderr", expected_err, THREAD_NUMBER.sub("' (N)", err))
    if status != 101:
        problems.append(f"--- exit status {status}, expected 101")
    c.case("a late failure after the report still fails the process", problems)


def check_late_machine_readable(c):
    """The json layout tells a late failure as an event of its own; the junit layout fails the
    check's <testcase>, and both documents stay well-formed."""
    message = ("a thread that the check limits::spawned_thread_fails_late started with spawn failed after the "
               "check had been reported: std::runtime_error: late trouble")
    out, _, status, _ = c.run([*ONE, "--format", "json", *LATE])
    objects = [json.loads(line) for line in out.splitlines()]
    late = [o for o in objects if o["event"] == "check_late"]
    problems = [] if status == 101 else [f"--- json status {status}"]
    if [(o["name"], o["outcome"], o.get("message")) for o in late] != [
            ("limits::spawned_thread_fails_late", "failed", message), ("limits::spawned_thread_prints_late", "ok", None)]:
        problems.append(f"--- json late events {late}")
    if (objects[-1]["event"], objects[-1]["passed"], objects[-1]["failed"]) != ("suite_finished", 2, 1):
        problems.append(f"--- json last line {objects[-1]}")
    out, _, status, _ = c.run([*ONE, "--format", "junit", *LATE])
    lint = subprocess.run([c.options.xmllint, "--noout", "-"], input=out.encode(), capture_output=True)
    if status != 101 or lint.returncode != 0:
        problems.append(f"--- junit status {status}, xmllint {lint.stderr.decode()}")
    else:
        root = ElementTree.fromstring(out)
        cases = {case.get("name"): case for case in root.iter("testcase")}
        failure = cases["spawned_thread_fails_late"].find("failure")
        if (root.get("failures") != "1" or failure is None or failure.get("message") != message
                or failure.get("type") != "exception"):
            problems.append(f"--- junit {out}")
        if "late trouble" not in (cases["spawned_thread_fails_late"].findtext("system-out") or ""):
            problems.append("--- junit: the late output is missing")
    c.case("late failure in the json and junit layouts", problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--xmllint", required=True)
    c = Checker(parser.parse_args())
    c.text_case("pretty, one worker", [*ONE, "--time-limit", LIMIT, *TIMED], PRETTY)
    c.text_case("pretty, four workers", [*FOUR, "--time-limit", LIMIT, *TIMED], PRETTY, unordered=True)
    c.text_case("terse, one worker", [*ONE, "-q", "--time-limit", LIMIT, *TIMED], TERSE)
    c.text_case("the environment setting", [*ONE, *TIMED], PRETTY, env={"QUORL_TEST_TIME_LIMIT": "0.30"})
    c.text_case("the option wins over the setting", [*ONE, "--time-limit", LIMIT, *TIMED], PRETTY,
                env={"QUORL_TEST_TIME_LIMIT": "1000"})
    for workers in (ONE, FOUR):
        check_json(c, workers)
        check_junit(c, workers)
    check_xml_output_file(c)
    check_errors(c)
    c.text_case("late failure and output of spawned threads", [*ONE, *LATE], LATE_PRETTY)
    c.text_case("late output shown with --show-output", [*ONE, "--show-output", *LATE], LATE_SHOWN)
    check_late_machine_readable(c)
    check_failure_after_report(c)
    print(f"{c.failed} problem case(s)" if c.failed else "every case passed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
