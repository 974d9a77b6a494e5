#!/usr/bin/env python3
"""End-to-end cases of checks that end the whole process (tests/programs/fatal_main.cpp):
fatal signals, exit(), quick_exit(), _exit(), and SIGINT/SIGTERM sent from here. Each case
compares the exact standard output (and standard error where the harness writes to it)
and how the process ended: its exit status or the signal that ended it. Only the run time,
the durations of the machine-readable layouts and the thread numbers are normalised.

Usage: fatal_checks.py --program PATH [--sanitizer none|address|thread]

Under a sanitizer some cases cannot run (see SKIPPED_UNDER); they are named in the output.
"""

import argparse
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

from common import differences, environment, print_outcome, text

CHECKS = 42  # in the fixture's table
ONE = ["--test-threads", "1"]
FOUR = ["--test-threads", "4"]

# AddressSanitizer sees the damaged heap itself (a use after free) before malloc trips on it,
# and answers a stack overflow with its own report; UBSan (built with it) reports the division
# by zero before the processor faults. ThreadSanitizer's allocator is not the C library's,
# and it runs signal handlers on the thread's own stack, so neither the crash inside malloc
# nor the stack overflow can show the harness's handling there.
SKIPPED_UNDER = {
    "address": {"fatal::crashes_in_malloc", "fatal::overflows_stack", "fatal::divides_by_zero"},
    "thread": {"fatal::crashes_in_malloc", "fatal::overflows_stack"},
}


def normalise(report):
    report = re.sub(r"finished in \d+\.\d\ds", "finished in <time>", report)
    report = re.sub(r"(thread (?:'|&apos;).*?(?:'|&apos;)) \(\d+\)", r"\1 (<id>)", report)
    report = re.sub(r'"duration":\d+\.\d+', '"duration":<time>', report)
    report = re.sub(r'time="\d+\.\d+"', 'time="<time>"', report)
    return re.sub(r'timestamp="[0-9T:-]+"', 'timestamp="<when>"', report)


def sort_outcomes(report):
    """Outcome lines of checks that ran side by side come in any order: sorted in place."""
    lines = report.split("\n")
    indices = [i for i, line in enumerate(lines) if line.startswith("test ") or '"event":"check_finished"' in line]
    for i, line in zip(indices, sorted(lines[i] for i in indices)):
        lines[i] = line
    return "\n".join(lines)


# What fatal::waits writes past the capture once it has written its own output.
WAITS_RUNS = "fatal::waits runs\n"
HINT = "note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n"
FAILS_OUTPUT = "a failing check\n\nthread 'fatal::fails' (<id>) failed with an uncaught exception:\nstd::runtime_error: an ordinary failure\nno step had passed before it\n"


def crash_text(check, what, message, hint=True):
    return f"\nthread '{check}' (<id>) {what}:\n{message}\n" + (HINT if hint else "")


def signal_message(number, name):
    return f"the check crashed with signal {number} ({name})"


def pretty_report(lines, failures, passed, failed, selected=None):
    """The pretty layout: outcome lines, the failures block of (name, output) pairs, summary."""
    selected = selected if selected is not None else len(lines)
    filtered_out = CHECKS - selected
    report = f"\nrunning {selected} tests\n"
    report += "".join(f"test {name} ... {outcome}\n" for name, outcome in lines)
    if failures:
        report += "\nfailures:\n\n"
        report += "".join(f"---- {name} stdout ----\n{output}\n" for name, output in failures if output)
        report += "\nfailures:\n" + "".join(f"    {name}\n" for name in sorted(n for n, _ in failures))
    result = "ok" if failed == 0 and not failures else "FAILED"
    report += (f"\ntest result: {result}. {passed} passed; {failed} failed; 0 ignored; 0 measured; "
               f"{filtered_out} filtered out; finished in <time>\n\n")
    return report


def after_two(check, outcome, output):
    """One worker: passes, fails, then `check` ending the run."""
    return pretty_report(
        [("fatal::passes", "ok"), ("fatal::fails", "FAILED"), (check, outcome)],
        [("fatal::fails", FAILS_OUTPUT), (check, output)], 1, 2)


def crash_case(check, before, number, name, ending, extra="", skip=None):
    output = before + extra + crash_text(check, "crashed", signal_message(number, name))
    return dict(name=check, args=[*ONE, "--exact", "fatal::passes", "fatal::fails", check],
                stdout=after_two(check, "FAILED", output), ending=ending)


def exit_case(check, before, message):
    output = before + crash_text(check, "ended the process", message, hint=False)
    return dict(name=check, args=[*ONE, "--exact", "fatal::passes", "fatal::fails", check],
                stdout=after_two(check, "FAILED", output), ending=101)


TERMINATE = "terminate called after throwing an instance of 'std::runtime_error'\n  what():  "
SEGV, ABRT = -signal.SIGSEGV, -signal.SIGABRT

CASES = [
    crash_case("fatal::segfault", "before the segfault\n", 11, "SIGSEGV", SEGV),
    crash_case("fatal::divides_by_zero", "before the division\n", 8, "SIGFPE", -signal.SIGFPE),
    crash_case("fatal::aborts", "before abort\n", 6, "SIGABRT", ABRT),
    dict(crash_case("fatal::failed_assert", "before the assertion\n", 6, "SIGABRT", ABRT,
                    extra="<assertion> Assertion `two == 3' failed.\n"),
         # The C library's line starts with the program, file, line and function, as the compiler names them.
         normalise=[(r"\n[^\n]*fatal_main\.cpp:\d+: [^\n]*failed_assert\(\): Assertion", "\n<assertion> Assertion")]),
    crash_case("fatal::terminates_through_noexcept", "before the throw\n", 6, "SIGABRT", ABRT,
               extra=TERMINATE + "through noexcept\n"),
    crash_case("fatal::destructor_throws_while_unwinding", "before the unwinding\n", 6, "SIGABRT", ABRT,
               extra=TERMINATE + "from a destructor\n"),
    crash_case("fatal::leaves_thread_joinable", "before the thread\n", 6, "SIGABRT", ABRT,
               extra="terminate called without an active exception\n"),
    crash_case("fatal::overflows_stack", "before the overflow\n", 11, "SIGSEGV", SEGV),
    # The C library writes its complaint straight to descriptor 2, past the capture.
    dict(crash_case("fatal::crashes_in_malloc", "before the heap is damaged\n", 6, "SIGABRT", ABRT),
         stderr=None),
    # The buffer's lock is still held by the crashed thread: its output is read without it.
    crash_case("fatal::crashes_inside_a_write", "before the bad write\n", 11, "SIGSEGV", SEGV),
    exit_case("fatal::calls_exit", "before exit\n", "the check ended the process with exit status 0"),
    exit_case("fatal::spawned_thread_calls_exit", "before the thread\n",
              "the check ended the process with exit status 3"),
    exit_case("fatal::calls_quick_exit", "before quick_exit\n", "the check ended the process with quick_exit()"),
]

# The other layouts and XML_OUTPUT_FILE, for one crash.
SEGFAULT_ARGS = ["--exact", "fatal::passes", "fatal::fails", "fatal::segfault"]
SEGFAULT_OUTPUT = "before the segfault\n" + crash_text("fatal::segfault", "crashed", signal_message(11, "SIGSEGV"))
SEGFAULT_JUNIT = f"""<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="quorl_test_fatal_fixture" tests="3" failures="2" errors="0" time="<time>">
  <testsuite name="quorl_test_fatal_fixture" tests="3" failures="2" errors="0" skipped="0" time="<time>" \
timestamp="<when>">
    <testcase classname="fatal" name="passes" time="<time>"/>
    <testcase classname="fatal" name="fails" time="<time>">
      <failure message="std::runtime_error: an ordinary failure" type="exception">std::runtime_error: an ordinary \
failure</failure>
      <system-out>{FAILS_OUTPUT.replace("'", "&apos;")}</system-out>
    </testcase>
    <testcase classname="fatal" name="segfault" time="<time>">
      <failure message="the check crashed with signal 11 (SIGSEGV)" type="crash">the check crashed with signal 11 (SIGSEGV)</failure>
      <system-out>{SEGFAULT_OUTPUT.replace("'", "&apos;")}</system-out>
    </testcase>
  </testsuite>
</testsuites>
"""


def json_text(value):
    return value.replace("\n", "\\n")


CASES += [
    dict(name="terse", args=[*ONE, "-q", *SEGFAULT_ARGS], ending=SEGV,
         stdout=after_two("fatal::segfault", "FAILED", SEGFAULT_OUTPUT).replace(
             "test fatal::passes ... ok\ntest fatal::fails ... FAILED\ntest fatal::segfault ... FAILED\n", ".FF\n")),
    dict(name="json", args=[*ONE, "--format", "json", *SEGFAULT_ARGS], ending=SEGV, stdout=f"""\
{{"event":"suite_started","selected":3,"filtered_out":{CHECKS - 3}}}
{{"event":"check_started","name":"fatal::passes"}}
{{"event":"check_finished","name":"fatal::passes","outcome":"ok","duration":<time>}}
{{"event":"check_started","name":"fatal::fails"}}
{{"event":"check_finished","name":"fatal::fails","outcome":"failed","duration":<time>,\
"message":"std::runtime_error: an ordinary failure","output":"{json_text(FAILS_OUTPUT)}"}}
{{"event":"check_started","name":"fatal::segfault"}}
{{"event":"check_finished","name":"fatal::segfault","outcome":"crashed","duration":<time>,\
"message":"the check crashed with signal 11 (SIGSEGV)","output":"{json_text(SEGFAULT_OUTPUT)}"}}
{{"event":"suite_finished","outcome":"failed","passed":1,"failed":2,"ignored":0,"measured":0,\
"filtered_out":{CHECKS - 3},"duration":<time>}}
"""),
    # QUORL_BACKTRACE: the stack of the crashing thread, from where the signal came (frame
    # names and addresses depend on the build: only the C library's abort() is certain).
    dict(name="QUORL_BACKTRACE=1", args=[*ONE, "--exact", "fatal::aborts"], env={"QUORL_BACKTRACE": "1"},
         ending=ABRT, stdout=None,
         matches=[r"\nthread 'fatal::aborts' \(<id>\) crashed:\nthe check crashed with signal 6 \(SIGABRT\)\n"
                  r"stack backtrace:\n(  \d+: [^\n]+\n)*  \d+: abort\n(  \d+: [^\n]+\n)*\n\nfailures:\n",
                  r"\ntest result: FAILED\. 0 passed; 1 failed;"]),
    # Capture off: the check's output goes through, its failure text to standard error.
    dict(name="--no-capture", args=[*ONE, "--no-capture", "--exact", "fatal::passes", "fatal::segfault"], ending=SEGV,
         stdout="\nrunning 2 tests\ntest fatal::passes ... a passing check\nok\ntest fatal::segfault ... before the "
                "segfault\nFAILED\n\nfailures:\n\nfailures:\n    fatal::segfault\n\ntest result: FAILED. 1 passed; "
                f"1 failed; 0 ignored; 0 measured; {CHECKS - 2} filtered out; finished in <time>\n\n",
         stderr=crash_text("fatal::segfault", "crashed", signal_message(11, "SIGSEGV"))),
    dict(name="junit", args=[*ONE, "--format", "junit", *SEGFAULT_ARGS], ending=SEGV, stdout=SEGFAULT_JUNIT),
    dict(name="XML_OUTPUT_FILE", args=[*ONE, *SEGFAULT_ARGS], ending=SEGV, xml=SEGFAULT_JUNIT,
         stdout=after_two("fatal::segfault", "FAILED", SEGFAULT_OUTPUT)),
    # Four workers: the checks that ended before the crash keep their results; the one still
    # running is listed as not finished, with its output so far.
    dict(name="four workers", sort=True, ending=SEGV, stderr=WAITS_RUNS,
         args=[*FOUR, "--exact", "fatal::passes", "fatal::fails", "fatal::segfault_after_a_while", "fatal::waits"],
         stdout=pretty_report(
             [("fatal::fails", "FAILED"), ("fatal::passes", "ok"), ("fatal::segfault_after_a_while", "FAILED"),
              ("fatal::waits", "not finished")],
             [("fatal::fails", FAILS_OUTPUT),
              ("fatal::segfault_after_a_while",
               SEGFAULT_OUTPUT.replace("fatal::segfault", "fatal::segfault_after_a_while")),
              ("fatal::waits", "waiting\n")], 1, 3)),
    dict(name="four workers, json", sort=True, ending=SEGV, stderr=WAITS_RUNS,
         args=[*FOUR, "--format", "json", "--exact", "fatal::passes", "fatal::segfault_after_a_while",
               "fatal::waits"],
         stdout=f"""\
{{"event":"suite_started","selected":3,"filtered_out":{CHECKS - 3}}}
{{"event":"check_started","name":"fatal::passes"}}
{{"event":"check_started","name":"fatal::segfault_after_a_while"}}
{{"event":"check_started","name":"fatal::waits"}}
{{"event":"check_finished","name":"fatal::passes","outcome":"ok","duration":<time>}}
{{"event":"check_finished","name":"fatal::segfault_after_a_while","outcome":"crashed","duration":<time>,\
"message":"the check crashed with signal 11 (SIGSEGV)",\
"output":"{json_text(SEGFAULT_OUTPUT.replace("before the segfault", "before the segfault").replace(
                 "fatal::segfault", "fatal::segfault_after_a_while"))}"}}
{{"event":"check_finished","name":"fatal::waits","outcome":"not_finished","duration":<time>,\
"message":"the check had not finished when the run ended","output":"waiting\\n"}}
{{"event":"suite_finished","outcome":"failed","passed":1,"failed":2,"ignored":0,"measured":0,\
"filtered_out":{CHECKS - 3},"duration":<time>}}
"""),
]

# Signals sent from here once fatal::waits has written its output.
INTERRUPTED_PRETTY = pretty_report(
    [("fatal::passes", "ok"), ("fatal::fails", "FAILED"), ("fatal::waits", "interrupted")],
    [("fatal::fails", FAILS_OUTPUT), ("fatal::waits", "waiting\n")], 1, 2)
INTERRUPT_CASES = [
    dict(name="SIGINT, one worker", args=[*ONE, "--exact", "fatal::passes", "fatal::fails", "fatal::waits"],
         send=[signal.SIGINT], stdout=INTERRUPTED_PRETTY, ending=-signal.SIGINT),
    # The signal is sent once the other two checks have been reported.
    dict(name="SIGTERM, four workers", sort=True, reported=["test fatal::passes ... ok\n", "fatal::fails ... FAILED\n"],
         args=[*FOUR, "--exact", "fatal::passes", "fatal::fails", "fatal::waits"], send=[signal.SIGTERM], ending=-signal.SIGTERM,
         stdout=sort_outcomes(INTERRUPTED_PRETTY)),
    dict(name="SIGINT, junit", args=[*ONE, "--format", "junit", "--exact", "fatal::passes", "fatal::waits"],
         send=[signal.SIGINT], ending=-signal.SIGINT, stdout="""\
<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="quorl_test_fatal_fixture" tests="2" failures="0" errors="1" time="<time>">
  <testsuite name="quorl_test_fatal_fixture" tests="2" failures="0" errors="1" skipped="0" time="<time>" \
timestamp="<when>">
    <testcase classname="fatal" name="passes" time="<time>"/>
    <testcase classname="fatal" name="waits" time="<time>">
      <error message="the check was interrupted by signal 2 (SIGINT)" type="interrupted">the check was interrupted by signal 2 \
(SIGINT)</error>
      <system-out>waiting
</system-out>
    </testcase>
  </testsuite>
</testsuites>
"""),
    dict(name="SIGINT, terse", args=[*ONE, "-q", "--exact", "fatal::passes", "fatal::fails", "fatal::waits"],
         send=[signal.SIGINT], ending=-signal.SIGINT, stdout=INTERRUPTED_PRETTY.replace(
             "test fatal::passes ... ok\ntest fatal::fails ... FAILED\ntest fatal::waits ... interrupted\n", ".FI\n")),
    # A second one, a moment later, ends the process at once; whichever comes first, the
    # end is by SIGINT.
    dict(name="two SIGINTs", args=[*ONE, "--exact", "fatal::waits"], send=[signal.SIGINT, (0.2, signal.SIGINT)],
         stdout=None, ending=-signal.SIGINT),
]


def run_case(program, case, env):
    command = [program, *case["args"]]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)
    return text(done.stdout), text(done.stderr), done.returncode


def read_until(stream, wanted, timeout):
    """What `stream` gives until it holds `wanted`, waiting at most `timeout` seconds."""
    data = b""
    deadline = time.monotonic() + timeout
    while wanted.encode() not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        data += chunk
    return data


def run_interrupted(program, case, env):
    process = subprocess.Popen([program, *case["args"]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    before = read_until(process.stderr, WAITS_RUNS, 10)
    before_out = b""
    for line in case.get("reported", []):
        while line.encode() not in before_out:
            more = read_until(process.stdout, line, 10)
            if not more:
                break
            before_out += more
    for sent in case["send"]:  # a signal, or (seconds to wait first, signal)
        if isinstance(sent, tuple):
            time.sleep(sent[0])
            sent = sent[1]
        process.send_signal(sent)
    try:
        out, err = process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return text(before_out + out), text(before + err), "no end within 10 seconds"
    return text(before_out + out), text(before + err), process.returncode


def check(case, actual_out, actual_err, ending, xml_text=None):
    problems = []
    if case.get("stdout") is not None:
        expected = case["stdout"]
        actual = normalise(actual_out)
        for pattern, replacement in case.get("normalise", []):
            actual = re.sub(pattern, replacement, actual)
        if case.get("sort"):
            expected, actual = sort_outcomes(expected), sort_outcomes(actual)
        problems += differences("stdout", expected, actual)
    for pattern in case.get("matches", []):
        if not re.search(pattern, normalise(actual_out)):
            problems.append(f"--- stdout does not match {pattern!r}:\n{actual_out}")
    if case.get("stderr", "") is not None:
        problems += differences("stderr", case.get("stderr", ""), normalise(actual_err))
    if ending != case["ending"]:
        problems.append(f"--- ended with {ending}, expected {case['ending']} (negative: by that signal)")
    if "xml" in case:
        problems += differences("XML_OUTPUT_FILE", case["xml"], normalise(xml_text or ""))
    return problems


def premature_exit_problems(program):
    """TEST_PREMATURE_EXIT_FILE: made at the start, removed once the report is complete; a
    check that calls _exit() leaves it behind (and its report without a summary)."""
    problems = []
    with tempfile.TemporaryDirectory() as directory:
        marker = os.path.join(directory, "premature")
        for args, stays, status in [(["--exact", "fatal::passes"], False, 0),
                                    (["--exact", "fatal::fails"], False, 101),
                                    (["--exact", "fatal::aborts"], False, ABRT),
                                    (["--exact", "fatal::calls_exit"], False, 101),
                                    (["--exact", "fatal::passes", "fatal::calls_underscore_exit"], True, 0)]:
            out, _, ending = run_case(program, {"args": args}, environment({"TEST_PREMATURE_EXIT_FILE": marker}))
            label = " ".join(args)
            if os.path.exists(marker) != stays:
                problems.append(f"--- {label}: the file {'is gone' if stays else 'is left behind'}")
            if ending != status:
                problems.append(f"--- {label}: ended with {ending}, expected {status}")
            if stays and "test result:" in out:
                problems.append(f"--- {label}: a summary after _exit(): {out!r}")
            if os.path.exists(marker):
                os.remove(marker)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sanitizer", default="none")
    options = parser.parse_args()
    skipped = SKIPPED_UNDER.get(options.sanitizer, set())
    failed = total = 0
    for case in CASES:
        if any(name in skipped for name in case["args"]):
            print(f"skip {case['name']} (not under {options.sanitizer} sanitizer)")
            continue
        total += 1
        with tempfile.TemporaryDirectory() as directory:
            extra = dict(case.get("env", {}))
            if "xml" in case:
                extra["XML_OUTPUT_FILE"] = os.path.join(directory, "report.xml")
            out, err, ending = run_case(options.program, case, environment(extra))
            xml_text = None
            if "xml" in case and os.path.exists(extra["XML_OUTPUT_FILE"]):
                with open(extra["XML_OUTPUT_FILE"], encoding="utf-8") as report:
                    xml_text = report.read()
            problems = check(case, out, err, ending, xml_text)
        print_outcome(case["name"], problems)
        failed += bool(problems)
    for case in INTERRUPT_CASES:
        case.setdefault("stderr", WAITS_RUNS)
        total += 1
        out, err, ending = run_interrupted(options.program, case, environment())
        problems = check(case, out, err, ending)
        print_outcome(case["name"], problems)
        failed += bool(problems)
    total += 1
    problems = premature_exit_problems(options.program)
    print_outcome("TEST_PREMATURE_EXIT_FILE", problems)
    failed += bool(problems)
    print(f"{total - failed} of {total} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
