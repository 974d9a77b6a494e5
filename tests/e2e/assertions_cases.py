# End-to-end cases of the assertions fixture (tests/programs/assertions_fixture_main.cpp):
# the exact failure message of every assertion, of notes, of uncaught exceptions of each
# kind, and checks that skip themselves. One worker keeps the order and thread numbers
# fixed. See run_cases.py; the expected reports are in golden/assertions/.

from common import Golden

PROGRAM = "assertions"
SOURCE = "tests/programs/assertions_fixture_main.cpp"
ONE = ["--test-threads", "1"]

CASES = [
    dict(name="every failure message, one worker", args=ONE, stdout=Golden("assertions/all.stdout"), status=101),
    dict(name="skipped checks count as ignored; passing assertions pass",
         args=[*ONE, "skips_", "everything_passes"], stdout=Golden("assertions/skips.stdout"), status=0),
    dict(name="terse: a skip is an ignored check", args=[*ONE, "-q", "skips_with", "uncaught_string"],
         stdout=Golden("assertions/terse.stdout"), status=101),
    dict(name="notes with capture off go to standard error with the failure",
         args=[*ONE, "--no-capture", "notes_in_scope"], stdout=Golden("assertions/notes_no_capture.stdout"),
         stderr=Golden("assertions/notes_no_capture.stderr"), status=101),
]
