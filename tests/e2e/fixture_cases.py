# End-to-end cases of the harness's fixture program (tests/programs/fixture_main.cpp):
# failure texts, the results blocks, the hint line, capture on and off, ignored and
# expected-failure checks. One worker keeps the order and the thread numbers fixed: the
# harness's thread is 1, then each thread it creates takes the next number.
# See run_cases.py.

PROGRAM = "fixture"
ONE = ["--test-threads", "1"]
HINT = "note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n"
GREEN, RED, YELLOW, RESET = "\x1b[32m", "\x1b[31m", "\x1b[33m", "\x1b[0m"


def outcome(name, text):
    return f"test fixture::{name} ... {text}\n"


def summary(passed, failed, ignored, filtered_out, result=None):
    result = result or ("ok" if failed == 0 else "FAILED")
    return (f"\ntest result: {result}. {passed} passed; {failed} failed; {ignored} ignored; 0 measured; "
            f"{filtered_out} filtered out; finished in <time>\n\n")


def block(title, sections, names):
    """A results block: `sections` is a list of (name, captured output)."""
    text = f"\n{title}:\n"
    if sections:
        text += "\n" + "".join(f"---- fixture::{name} stdout ----\n{output}\n" for name, output in sections)
    return text + f"\n{title}:\n" + "".join(f"    fixture::{name}\n" for name in sorted(names))


def header(name, number, tail):
    return f"\nthread 'fixture::{name}' ({number}) {tail}:\n"


EQUALITY_FAILURE = ("assertion `left == right` failed\n  left: -5\n right: 3\n")


def fails_equality(number, hint=HINT):
    return ("before the assertion\n" + header("fails_equality", number, "failed at {at:fails_equality}")
            + EQUALITY_FAILURE + hint)


def fails_must_succeed(number, hint=""):
    return (header("fails_must_succeed", number, "failed at {at:fails_must_succeed}")
            + 'a step that had to succeed returned an error: Fixture("disk on fire")\n' + hint)


def uncaught(name, number, what):
    return header(name, number, "failed with an uncaught exception") + what + "\n"


NON_STANDARD = "the check threw an exception that is not derived from std::exception"
PASSES_OUTPUT = ("cout line\nprintf 42\ncerr line\nfprintf to stderr\nclog line\nputs line\nfwrite line\n"
                 "cout flushed\n")
SPAWN_OUTPUT = "parent before\nspawned thread says 7\nparent after\n"
UTF8_OUTPUT = "bad \ufffd bytes \ufffd end \u00e9\n"
MISSING_NOTE = ("\nnote: the check failed, but its failure message does not contain the expected text\n"
                '    failure message: "something else went wrong"\n'
                '      expected text: "widget is broken"\n')
BUT_PASSES_NOTE = "\nnote: the check was expected to fail, but it passed\n"
FAILED_NAMES = ["fails_equality", "fails_must_succeed", "throws_std_exception", "throws_non_standard",
                "spawned_thread_fails", "expected_message_missing", "expected_failure_but_passes"]

# Thread numbers with one worker: passes_with_output 2, fails_equality 3, ... the spawning
# check 7 and its thread 8, spawned_thread_fails 9 and its thread 10, prints_invalid_utf8
# 11, the two ignored checks none, expected_any_failure 12, and so on.
FULL_RUN_LINES = (outcome("passes_with_output", "ok") + outcome("fails_equality", "FAILED")
                  + outcome("fails_must_succeed", "FAILED") + outcome("throws_std_exception", "FAILED")
                  + outcome("throws_non_standard", "FAILED") + outcome("spawns_printing_thread", "ok")
                  + outcome("spawned_thread_fails", "FAILED") + outcome("prints_invalid_utf8", "ok")
                  + outcome("ignored_with_reason", "ignored, needs a network")
                  + outcome("ignored_without_reason", "ignored") + outcome("expected_any_failure", "ok")
                  + outcome("expected_message_found", "ok") + outcome("expected_message_missing", "FAILED")
                  + outcome("expected_failure_but_passes", "FAILED"))
FAILURE_SECTIONS = [
    ("fails_equality", fails_equality(3)),
    ("fails_must_succeed", fails_must_succeed(4)),
    ("throws_std_exception", uncaught("throws_std_exception", 5, "boom")),
    ("throws_non_standard", uncaught("throws_non_standard", 6, NON_STANDARD)),
    ("spawned_thread_fails", header("spawned_thread_fails", 10, "failed at {at:spawned_thread_fails}")
     + "assertion `left == right` failed\n  left: 200\n right: 201\n"),
    ("expected_message_missing", header("expected_message_missing", 14, "failed at {at:expected_message_missing}")
     + "something else went wrong\n" + MISSING_NOTE),
    ("expected_failure_but_passes", BUT_PASSES_NOTE),
]
FULL_RUN = ("\nrunning 14 tests\n" + FULL_RUN_LINES + block("failures", FAILURE_SECTIONS, FAILED_NAMES)
            + summary(5, 7, 2, 0))

PASSED_SECTIONS = [
    ("passes_with_output", PASSES_OUTPUT),
    ("spawns_printing_thread", SPAWN_OUTPUT),
    ("prints_invalid_utf8", UTF8_OUTPUT),
    ("expected_any_failure", header("expected_any_failure", 12, "failed at {at:expected_any_failure}")
     + "assertion `left == right` failed\n  left: 1\n right: 2\n"),
    ("expected_message_found", header("expected_message_found", 13, "failed at {at:expected_message_found}")
     + "the widget is broken\n"),
]
PASSED_NAMES = [name for name, _ in PASSED_SECTIONS]

# Capture off: the checks' standard output interleaves with the report, their standard
# error (failure texts included) goes straight to standard error.
NO_CAPTURE_RUN = dict(
    args=[*ONE, "--no-capture", "passes_with_output", "fails_equality", "throws_std"],
    stdout=("\nrunning 3 tests\n"
            + "test fixture::passes_with_output ... cout line\nprintf 42\nputs line\nfwrite line\ncout flushed\nok\n"
            + "test fixture::fails_equality ... before the assertion\nFAILED\n"
            + outcome("throws_std_exception", "FAILED")
            + block("failures", [], ["fails_equality", "throws_std_exception"]) + summary(1, 2, 0, 11)),
    stderr=("cerr line\nfprintf to stderr\nclog line\n"
            + header("fails_equality", 3, "failed at {at:fails_equality}") + EQUALITY_FAILURE + HINT
            + uncaught("throws_std_exception", 4, "boom")),
    status=101)

CASES = [
    dict(name="every kind of check, one worker", args=ONE, stdout=FULL_RUN, status=101),
    dict(name="--show-output: successes block in arrival order", args=[*ONE, "--show-output"],
         stdout=("\nrunning 14 tests\n" + FULL_RUN_LINES + block("successes", PASSED_SECTIONS, PASSED_NAMES)
                 + block("failures", FAILURE_SECTIONS, FAILED_NAMES) + summary(5, 7, 2, 0)),
         status=101),
    dict(name="passing checks only: no failures block", args=[*ONE, "passes_with_output", "spawns_printing"],
         stdout=("\nrunning 2 tests\n" + outcome("passes_with_output", "ok")
                 + outcome("spawns_printing_thread", "ok") + summary(2, 0, 0, 12)),
         status=0),
    dict(name="the hint goes with the first failure in time only",
         args=[*ONE, "fails_must_succeed", "fails_equality"],
         stdout=("\nrunning 2 tests\n" + outcome("fails_equality", "FAILED") + outcome("fails_must_succeed", "FAILED")
                 + block("failures", [("fails_equality", fails_equality(2)),
                                      ("fails_must_succeed", fails_must_succeed(3))],
                         ["fails_equality", "fails_must_succeed"])
                 + summary(0, 2, 0, 12)),
         status=101),
    dict(name="an expected failure does not take the hint", args=[*ONE, "expected_any", "fails_must"],
         stdout=("\nrunning 2 tests\n" + outcome("fails_must_succeed", "FAILED") + outcome("expected_any_failure", "ok")
                 + block("failures", [("fails_must_succeed", fails_must_succeed(2, HINT))], ["fails_must_succeed"])
                 + summary(1, 1, 0, 12)),
         status=101),
    dict(name="invalid UTF-8 in a failure section", args=[*ONE, "--show-output", "--exact", "fixture::prints_invalid_utf8"],
         stdout=("\nrunning 1 test\n" + outcome("prints_invalid_utf8", "ok")
                 + block("successes", [("prints_invalid_utf8", UTF8_OUTPUT)], ["prints_invalid_utf8"])
                 + summary(1, 0, 0, 13)),
         status=0),
    dict(name="--no-capture", **NO_CAPTURE_RUN),
    dict(name="capture off through the environment", env={"QUORL_TEST_NOCAPTURE": "yes"},
         **{**NO_CAPTURE_RUN, "args": [a for a in NO_CAPTURE_RUN["args"] if a != "--no-capture"]}),
    dict(name="--ignored runs the ignored checks", args=[*ONE, "--ignored"],
         stdout=("\nrunning 2 tests\n" + outcome("ignored_with_reason", "FAILED")
                 + outcome("ignored_without_reason", "FAILED")
                 + block("failures",
                         [("ignored_with_reason", header("ignored_with_reason", 2, "failed at {at:ignored_with_reason}")
                           + "an ignored check must not run\n" + HINT),
                          ("ignored_without_reason",
                           header("ignored_without_reason", 3, "failed at {at:ignored_without_reason}")
                           + "an ignored check must not run\n")],
                         ["ignored_with_reason", "ignored_without_reason"])
                 + summary(0, 2, 0, 12)),
         status=101),
    dict(name="--include-ignored runs them with the others", args=[*ONE, "--include-ignored", "with_reason", "prints"],
         stdout=("\nrunning 2 tests\n" + outcome("prints_invalid_utf8", "ok") + outcome("ignored_with_reason", "FAILED")
                 + block("failures",
                         [("ignored_with_reason", header("ignored_with_reason", 3, "failed at {at:ignored_with_reason}")
                           + "an ignored check must not run\n" + HINT)],
                         ["ignored_with_reason"])
                 + summary(1, 1, 0, 12)),
         status=101),
    dict(name="ignored checks with several workers", args=["--test-threads", "4", "ignored"],
         stdout=("\nrunning 2 tests\n" + outcome("ignored_with_reason", "ignored, needs a network")
                 + outcome("ignored_without_reason", "ignored") + summary(0, 0, 2, 12)),
         status=0),
    dict(name="terse", args=[*ONE, "-q", "passes_with", "fails_eq", "ignored_without", "expected_message"],
         stdout="\nrunning 5 tests\n.Fi.F\n"
         + block("failures", [("fails_equality", fails_equality(3)),
                              ("expected_message_missing",
                               header("expected_message_missing", 5, "failed at {at:expected_message_missing}")
                               + "something else went wrong\n" + MISSING_NOTE)],
                 ["fails_equality", "expected_message_missing"])
         + summary(2, 2, 1, 9),
         status=101),
    dict(name="colours of the outcomes", args=[*ONE, "--color", "always", "passes_with", "with_reason", "throws_non"],
         stdout=("\nrunning 3 tests\n" + outcome("passes_with_output", f"{GREEN}ok{RESET}")
                 + outcome("throws_non_standard", f"{RED}FAILED{RESET}")
                 + outcome("ignored_with_reason", f"{YELLOW}ignored{RESET}, needs a network")
                 + block("failures", [("throws_non_standard", uncaught("throws_non_standard", 3, NON_STANDARD))],
                         ["throws_non_standard"])
                 + summary(1, 1, 1, 11, result=f"{RED}FAILED{RESET}")),
         status=101),
]
