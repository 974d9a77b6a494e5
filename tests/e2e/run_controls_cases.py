# End-to-end cases of the run controls with tests/programs/run_controls_main.cpp:
# --shuffle-seed and QUORL_TEST_SHUFFLE_SEED (a fixed seed gives a fixed order, which pins
# the generator and the shuffle across builds), the shard taken before the shuffle,
# --fail-fast and QUORL_TEST_FAIL_FAST with one worker, --report-time, and the errors of
# the new settings. See run_cases.py; the expected reports are in golden/run_controls/.
# The properties that hold for any seed or worker count are in report_checks.py.

from common import Golden

PROGRAM = "runs"
ONE = ["--test-threads", "1"]
SEED_42 = dict(stdout=Golden("run_controls/seed_42.stdout"), stderr="shuffle seed: 42\n", status=0)
STOPPED = dict(stdout=Golden("run_controls/fail_fast.stdout"), status=101)
MAX_SEED = "18446744073709551615"


def error(message):
    return dict(stdout="", stderr=f"error: {message}\n", status=101)


def seed_error(reason):
    return error(f"argument for --shuffle-seed must be a whole number from 0 to {MAX_SEED} (error: {reason})")


CASES = [
    # The order of a seed is fixed: these golden files change only if the generator does.
    dict(name="--shuffle-seed 42", args=[*ONE, "--shuffle-seed", "42", "order::"], **SEED_42),
    dict(name="--shuffle with --shuffle-seed=42", args=[*ONE, "--shuffle", "--shuffle-seed=42", "order::"],
         **SEED_42),
    dict(name="the seed from the environment", args=[*ONE, "order::"], env={"QUORL_TEST_SHUFFLE_SEED": "42"},
         **SEED_42),
    dict(name="--shuffle-seed wins over the environment, even a bad setting",
         args=[*ONE, "--shuffle-seed", "42", "order::"], env={"QUORL_TEST_SHUFFLE_SEED": "x"}, **SEED_42),
    dict(name="the largest seed", args=[*ONE, "--shuffle-seed", MAX_SEED, "order::"],
         stdout=Golden("run_controls/seed_max.stdout"), stderr=f"shuffle seed: {MAX_SEED}\n", status=0),
    dict(name="seed 0 in a terse report", args=[*ONE, "-q", "--shuffle-seed", "0", "order::"],
         stdout="\nrunning 10 tests\n..........\n\ntest result: ok. 10 passed; 0 failed; 0 ignored; 0 measured; "
                "11 filtered out; finished in <time>\n\n", stderr="shuffle seed: 0\n", status=0),
    dict(name="the shard is taken before the shuffle", args=[*ONE, "--shuffle-seed", "42", "order::"],
         env={"TEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": "1"}, stdout=Golden("run_controls/seed_42_shard.stdout"),
         stderr="shuffle seed: 42\n", status=0),
    dict(name="a listing keeps table order", args=["--list", "--shuffle-seed", "42", "order::c1"],
         stdout="order::c1: test\n\n1 test, 0 benchmarks\n", status=0),
    # --fail-fast with one worker: the expected failure passes and does not stop the run;
    # the ignored check after the failure stays ignored, the others are not run.
    dict(name="--fail-fast, one worker", args=[*ONE, "--fail-fast", "stop::"], **STOPPED),
    dict(name="QUORL_TEST_FAIL_FAST=1", args=[*ONE, "stop::"], env={"QUORL_TEST_FAIL_FAST": "1"}, **STOPPED),
    dict(name="--fail-fast, terse", args=[*ONE, "-q", "--fail-fast", "stop::"],
         stdout=Golden("run_controls/fail_fast_terse.stdout"), status=101),
    dict(name="--fail-fast, one check not run", args=[*ONE, "--fail-fast", "stop::c", "stop::h"],
         stdout=Golden("run_controls/fail_fast_one_not_run.stdout"), status=101),
    dict(name="QUORL_TEST_FAIL_FAST=0 runs everything", args=[*ONE, "stop::c", "stop::h"],
         env={"QUORL_TEST_FAIL_FAST": "0"}, stdout=Golden("run_controls/no_fail_fast.stdout"), status=101),
    dict(name="--fail-fast without a failure", args=[*ONE, "--fail-fast", "order::c1"],
         stdout="\nrunning 1 test\ntest order::c1 ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; "
                "0 measured; 20 filtered out; finished in <time>\n\n", status=0),
    # --report-time: each check that ran shows its duration; ignored ones do not.
    dict(name="--report-time", args=[*ONE, "--report-time", "--skip", "sleeps", "stop::", "order::c1"],
         stdout=Golden("run_controls/report_time.stdout"), status=101),
    dict(name="--report-time with colour", args=[*ONE, "--report-time", "--color", "always", "order::c1"],
         stdout=Golden("run_controls/report_time_colour.stdout"), status=0),
    # Errors.
    dict(name="QUORL_TEST_FAIL_FAST must be 0 or 1", args=[], env={"QUORL_TEST_FAIL_FAST": "yes"},
         **error("the environment setting QUORL_TEST_FAIL_FAST is \"yes\", but it should be 0 or 1")),
    dict(name="an empty QUORL_TEST_FAIL_FAST", args=[], env={"QUORL_TEST_FAIL_FAST": ""},
         **error("the environment setting QUORL_TEST_FAIL_FAST is \"\", but it should be 0 or 1")),
    dict(name="QUORL_TEST_SHUFFLE_SEED must be a number", args=[], env={"QUORL_TEST_SHUFFLE_SEED": "-1"},
         **error("the environment setting QUORL_TEST_SHUFFLE_SEED is \"-1\", but it should be a whole number "
                 f"from 0 to {MAX_SEED}")),
    dict(name="a seed too large", args=["--shuffle-seed", "18446744073709551616"],
         **seed_error("the number is too large")),
    dict(name="an empty seed", args=["--shuffle-seed="], **seed_error("the value is empty")),
    dict(name="a seed with a sign", args=["--shuffle-seed", "+5"], **seed_error("not a whole decimal number")),
    dict(name="a seed twice", args=["--shuffle-seed", "1", "--shuffle-seed", "1"],
         **error("the option --shuffle-seed was given more than once")),
    dict(name="--fail-fast takes no value", args=["--fail-fast=1"],
         **error("the option --fail-fast takes no argument")),
]
