# End-to-end cases of the harness's fixture program (tests/programs/fixture_main.cpp):
# failure texts, the results blocks, the hint line, capture on and off, ignored and
# expected-failure checks. One worker keeps the order and the thread numbers fixed: the
# harness's thread is 1, then each thread it creates takes the next number. With one
# worker and every check selected: passes_with_output 2, fails_equality 3, ... the
# spawning check 7 and its thread 8, spawned_thread_fails 9 and its thread 10,
# prints_invalid_utf8 11, the two ignored checks none, expected_any_failure 12, and so on.
# See run_cases.py; the expected reports are in golden/fixture/.

from common import Golden

PROGRAM = "fixture"
ONE = ["--test-threads", "1"]


def report(name, status=101):
    """A run that ends with `status` and writes golden/fixture/NAME.stdout."""
    return dict(stdout=Golden(f"fixture/{name}.stdout"), status=status)


# Capture off: the checks' standard output interleaves with the report, their standard
# error (failure texts included) goes straight to standard error.
NO_CAPTURE_FILTERS = ["passes_with_output", "fails_equality", "throws_std"]
NO_CAPTURE = dict(report("no_capture"), stderr=Golden("fixture/no_capture.stderr"))

CASES = [
    dict(name="every kind of check, one worker", args=ONE, **report("default")),
    dict(name="--show-output: successes block in arrival order", args=[*ONE, "--show-output"],
         **report("show_output")),
    dict(name="passing checks only: no failures block", args=[*ONE, "passes_with_output", "spawns_printing"],
         **report("passing_only", status=0)),
    dict(name="the hint goes with the first failure in time only",
         args=[*ONE, "fails_must_succeed", "fails_equality"], **report("hint_first_failure")),
    dict(name="an expected failure does not take the hint", args=[*ONE, "expected_any", "fails_must"],
         **report("expected_failure_no_hint")),
    dict(name="invalid UTF-8 in a failure section",
         args=[*ONE, "--show-output", "--exact", "fixture::prints_invalid_utf8"], **report("invalid_utf8", status=0)),
    dict(name="--no-capture", args=[*ONE, "--no-capture", *NO_CAPTURE_FILTERS], **NO_CAPTURE),
    dict(name="capture off through the environment", args=[*ONE, *NO_CAPTURE_FILTERS],
         env={"QUORL_TEST_NOCAPTURE": "yes"}, **NO_CAPTURE),
    dict(name="--ignored runs the ignored checks", args=[*ONE, "--ignored"], **report("ignored")),
    dict(name="--include-ignored runs them with the others", args=[*ONE, "--include-ignored", "with_reason", "prints"],
         **report("include_ignored")),
    dict(name="ignored checks with several workers", args=["--test-threads", "4", "ignored"],
         **report("ignored_workers", status=0)),
    dict(name="terse", args=[*ONE, "-q", "passes_with", "fails_eq", "ignored_without", "expected_message"],
         **report("terse")),
    dict(name="colours of the outcomes", args=[*ONE, "--color", "always", "passes_with", "with_reason", "throws_non"],
         **report("colours")),
]
