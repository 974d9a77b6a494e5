#!/usr/bin/env python3
"""End-to-end cases of --isolate on the checks of tests/programs/fatal_main.cpp: checks that
segfault, abort, call exit() or _exit(0), pass their time limit, crash beside checks that
are still running, crash inside a write with capture off, or wait in a read of standard input, with one and four workers,
in every layout and with XML_OUTPUT_FILE. The run goes on after each of them and reports every selected check once.
Each case compares the exact standard output and standard error, and the exit status. Only
the run time, durations and thread numbers are normalised; with four workers the outcome
lines (and JSON lines) that come in completion order are sorted, and so are the sections
of the failures block, since checks that run side by side end in any order.

Usage: isolate_checks.py --program PATH [--sanitizer none|address|thread]
"""

import argparse
import fcntl
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import termios
import time

from common import differences, environment, print_outcome, text
from fatal_checks import (CHECKS, FAILS_OUTPUT, HINT, WAITS_RUNS, crash_text, json_text, normalise, pretty_report,
                          read_until, signal_message)

ONE = ["--test-threads", "1"]
FOUR = ["--test-threads", "4"]
LIMIT = ["--time-limit", "0.5"]

# Every case runs under both sanitizers (the segfault is a store to an inaccessible page,
# abort() is abort()). ThreadSanitizer's _exit() takes longer than half a second, so under
# it the time limit of the cases is 5 seconds (SLOW_LIMIT).
SKIPPED_UNDER = {"address": set(), "thread": set()}
SLOW_LIMIT = {"thread": "5"}
# A check's _exit() ends its runner while threads of finished checks are not yet joined,
# which ThreadSanitizer calls a thread leak and answers with exit status 66: under it that
# report is off, so that the runner's status is the check's.
SANITIZER_SETTINGS = {"thread": {"TSAN_OPTIONS": "report_thread_leaks=0"}}

UNDERSCORE_EXIT = ("\nthe check fatal::calls_underscore_exit ended the runner process it ran in:\n"
                   "the check ended the process with exit status 0\nwhat it had written is lost with that process\n")


def time_limit_text(check, seconds="0.5"):
    return f"\nthread '{check}' (<id>) passed its time limit:\nthe check ran for more than {seconds} seconds\n"


# One worker: every way of ending a runner, one after another, and a check that passes
# after them; the hint comes with the first crash only, though each crash has its own runner.
SERIAL_CHECKS = ["fatal::passes", "fatal::fails", "fatal::segfault", "fatal::aborts", "fatal::calls_exit",
                 "fatal::calls_underscore_exit", "fatal::waits", "fatal::spawned_thread_calls_exit"]
SERIAL_NAMES = ["fatal::passes", "fatal::fails", "fatal::segfault", "fatal::aborts", "fatal::calls_exit",
                "fatal::spawned_thread_calls_exit", "fatal::calls_underscore_exit", "fatal::waits"]
SERIAL_OUTPUT = {
    "fatal::fails": FAILS_OUTPUT,
    "fatal::segfault": "before the segfault\n" + crash_text("fatal::segfault", "crashed", signal_message(11, "SIGSEGV")),
    "fatal::aborts": "before abort\n" + crash_text("fatal::aborts", "crashed", signal_message(6, "SIGABRT"), hint=False),
    "fatal::calls_exit": "before exit\n" + crash_text("fatal::calls_exit", "ended the process",
                                                      "the check ended the process with exit status 0", hint=False),
    "fatal::spawned_thread_calls_exit": "before the thread\n" + crash_text(
        "fatal::spawned_thread_calls_exit", "ended the process", "the check ended the process with exit status 3",
        hint=False),
    "fatal::calls_underscore_exit": UNDERSCORE_EXIT,
    "fatal::waits": "waiting\n" + time_limit_text("fatal::waits"),
}
SERIAL_MESSAGES = {
    "fatal::fails": ("failed", "std::runtime_error: an ordinary failure", "exception"),
    "fatal::segfault": ("crashed", signal_message(11, "SIGSEGV"), "crash"),
    "fatal::aborts": ("crashed", signal_message(6, "SIGABRT"), "crash"),
    "fatal::calls_exit": ("crashed", "the check ended the process with exit status 0", "crash"),
    "fatal::spawned_thread_calls_exit": ("crashed", "the check ended the process with exit status 3", "crash"),
    "fatal::calls_underscore_exit": ("crashed", "the check ended the process with exit status 0", "crash"),
    "fatal::waits": ("failed", "the check ran for more than 0.5 seconds", "time-limit"),
}

# Four workers: fatal::waits runs beside a check that crashes after 0.3 s, runs again from
# the start in the next runner and passes its time limit there; fatal::fails and
# fatal::passes end before the crash.
BESIDE_NAMES = ["fatal::passes", "fatal::fails", "fatal::segfault_after_a_while", "fatal::waits"]
BESIDE_OUTPUT = {
    "fatal::fails": FAILS_OUTPUT,
    "fatal::segfault_after_a_while": "before the segfault\n" + crash_text(
        "fatal::segfault_after_a_while", "crashed", signal_message(11, "SIGSEGV")),
    "fatal::waits": "waiting\n" + time_limit_text("fatal::waits"),
}
BESIDE_MESSAGES = {name: SERIAL_MESSAGES[name] for name in ["fatal::fails", "fatal::waits"]}
BESIDE_MESSAGES["fatal::segfault_after_a_while"] = ("crashed", signal_message(11, "SIGSEGV"), "crash")

# Four workers: _exit(0) beside other checks. No runner says which check it was: those
# that may have been running run again one by one, and the one that ends its runner alone
# is reported.
QUIET_NAMES = ["fatal::passes", "fatal::fails", "fatal::aborts", "fatal::calls_underscore_exit"]


# One worker: a thread that fatal::spawned_thread_exits_later left running calls exit(3)
# while the next check runs. It fails that check after it was reported, and its failure
# text is written once, in that late report; the check it cut short runs again and passes.
LATE_EXIT_CHECKS = ["fatal::spawned_thread_exits_later", "fatal::awaits_a_late_exit"]
LATE_EXIT_REPORT = pretty_report(
    [(name, "ok") for name in LATE_EXIT_CHECKS] + [(LATE_EXIT_CHECKS[0], "FAILED (after it had been reported)")],
    [], 1, 1, selected=2).replace(
        "\ntest result:",
        "\nfailures:\n\n---- fatal::spawned_thread_exits_later stdout after the check ended ----\n" +
        crash_text(LATE_EXIT_CHECKS[0], "ended the process", "the check ended the process with exit status 3",
                   hint=False) +
        "\nnote: the check fatal::spawned_thread_exits_later had already been reported when a thread it started "
        "failed; it counts as failed\n\n\nfailures:\n    fatal::spawned_thread_exits_later\n\ntest result:")

# The thread of fatal::thread_local_aborts_at_exit aborts in a thread-local destructor as it
# exits, once that check has been reported and while fatal::sleeps_beside_an_exit runs: the
# crash is that check's, never the sleeping one's. With --isolate it fails the check after
# all and the sleeping check runs again and passes; without it the sleeping check is not
# finished and the run ends by SIGABRT.
TLS_CHECK = "fatal::thread_local_aborts_at_exit"
TLS_CHECKS = ["fatal::passes", TLS_CHECK, "fatal::sleeps_beside_an_exit"]
TLS_CRASH = crash_text(TLS_CHECK, "crashed", signal_message(6, "SIGABRT"))
TLS_ISOLATED_REPORT = pretty_report(
    [(name, "ok") for name in TLS_CHECKS] + [(TLS_CHECK, "FAILED (after it had been reported)")],
    [], 2, 1, selected=3).replace(
        "\ntest result:",
        f"\nfailures:\n\n---- {TLS_CHECK} stdout after the check ended ----\n" + TLS_CRASH +
        f"\nnote: the check {TLS_CHECK} had already been reported when the thread that ran it failed; it counts "
        f"as failed\n\n\nfailures:\n    {TLS_CHECK}\n\ntest result:")
TLS_PLAIN_REPORT = pretty_report(
    [("fatal::passes", "ok"), (TLS_CHECK, "ok"), ("fatal::sleeps_beside_an_exit", "not finished")],
    [("fatal::sleeps_beside_an_exit", "sleeping\n")], 2, 1)

# fatal::thread_local_aborts_a_moment_later aborts in a thread-local destructor while the
# harness waits to join its thread: as the run ends, or once the check after it has ended.
MOMENT_CHECK = "fatal::thread_local_aborts_a_moment_later"
MOMENT_CRASH = crash_text(MOMENT_CHECK, "crashed", signal_message(6, "SIGABRT"))

def outcome_word(name, messages):
    return "FAILED" if name in messages else "ok"


def pretty(names, outputs, messages):
    failed = [n for n in names if n in messages]
    return pretty_report([(n, outcome_word(n, messages)) for n in names], [(n, outputs[n]) for n in failed],
                         len(names) - len(failed), len(failed))


def terse(names, outputs, messages):
    report = pretty(names, outputs, messages)
    lines = "".join(f"test {n} ... {outcome_word(n, messages)}\n" for n in names)
    return report.replace(lines, "".join("F" if n in messages else "." for n in names) + "\n")


def json_report(names, outputs, messages):
    report = f'{{"event":"suite_started","selected":{len(names)},"filtered_out":{CHECKS - len(names)}}}\n'
    for name in names:
        report += f'{{"event":"check_started","name":"{name}"}}\n'
        if name not in messages:
            report += f'{{"event":"check_finished","name":"{name}","outcome":"ok","duration":<time>}}\n'
            continue
        outcome, message, _ = messages[name]
        report += (f'{{"event":"check_finished","name":"{name}","outcome":"{outcome}","duration":<time>,'
                   f'"message":"{message}","output":"{json_text(outputs[name])}"}}\n')
    failed = sum(n in messages for n in names)
    return report + (f'{{"event":"suite_finished","outcome":"failed","passed":{len(names) - failed},'
                     f'"failed":{failed},"ignored":0,"measured":0,"filtered_out":{CHECKS - len(names)},'
                     '"duration":<time>}\n')


def junit(names, outputs, messages):
    failed = sum(n in messages for n in names)
    head = f'tests="{len(names)}" failures="{failed}" errors="0"'
    report = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              f'<testsuites name="quorl_test_fatal_fixture" {head} time="<time>">\n'
              f'  <testsuite name="quorl_test_fatal_fixture" {head} skipped="0" time="<time>" timestamp="<when>">\n')
    # Table order.
    order = ["fatal::passes", "fatal::fails", "fatal::fails_with_a_large_output", "fatal::segfault",
             "fatal::segfault_after_a_while", "fatal::aborts", "fatal::calls_exit", "fatal::spawned_thread_calls_exit",
             "fatal::calls_underscore_exit", "fatal::waits"]
    for name in [n for n in order if n in names]:
        short = name.split("::")[1]
        if name not in messages:
            report += f'    <testcase classname="fatal" name="{short}" time="<time>"/>\n'
            continue
        _, message, kind = messages[name]
        output = outputs[name].replace("'", "&apos;")
        report += (f'    <testcase classname="fatal" name="{short}" time="<time>">\n'
                   f'      <failure message="{message}" type="{kind}">{message}</failure>\n'
                   f'      <system-out>{output}</system-out>\n    </testcase>\n')
    return report + "  </testsuite>\n</testsuites>\n"


LAYOUTS = {"pretty": ([], pretty), "terse": (["-q"], terse), "json": (["--format", "json"], json_report),
           "junit": (["--format", "junit"], junit)}


def canonical(report):
    """Lines and sections that come in completion order, sorted; the hint line left out
    (with four workers any of the crashes may be the first), and counted."""
    hints = report.count(HINT)
    report = report.replace(HINT, "")
    lines = report.split("\n")
    # A check's start comes before its end, and with four workers before any other's too.
    starts = sorted(line for line in lines if line.startswith('{"event":"check_started"'))
    lines = [line for line in lines if not line.startswith('{"event":"check_started"')]
    lines[1:1] = starts if lines[0].startswith('{"event":"suite_started"') else []
    for marker in ("test ", '{"event":"check_finished"'):
        indices = [i for i, line in enumerate(lines) if line.startswith(marker)]
        for i, line in zip(indices, sorted(lines[i] for i in indices)):
            lines[i] = line
    lines = [("".join(sorted(line)) if re.fullmatch(r"[.F]+", line) else line) for line in lines]
    report = "\n".join(lines)
    block = re.search(r"\nfailures:\n\n(---- .*?)\nfailures:\n", report, re.S)
    if block:
        sections = re.split(r"(?=^---- )", block.group(1), flags=re.M)
        report = report.replace(block.group(1), "".join(sorted(s for s in sections if s)))
    return report, hints


def cases():
    table = []
    for layout, (args, build) in LAYOUTS.items():
        table.append(dict(name=f"one worker, {layout}", args=[*ONE, *LIMIT, *args, "--exact", *SERIAL_CHECKS],
                          stdout=build(SERIAL_NAMES, SERIAL_OUTPUT, SERIAL_MESSAGES), stderr=WAITS_RUNS))
        table.append(dict(name=f"four workers, crash beside running checks, {layout}",
                          args=[*FOUR, *LIMIT, *args, "--exact", *BESIDE_NAMES], unordered=True,
                          stdout=build(BESIDE_NAMES, BESIDE_OUTPUT, BESIDE_MESSAGES), stderr=WAITS_RUNS * 2))
    quiet_output = {"fatal::fails": FAILS_OUTPUT, "fatal::calls_underscore_exit": UNDERSCORE_EXIT,
                    "fatal::aborts": "before abort\n" + crash_text("fatal::aborts", "crashed",
                                                                    signal_message(6, "SIGABRT"))}
    quiet_messages = {n: SERIAL_MESSAGES[n] for n in quiet_output}
    table.append(dict(name="four workers, _exit(0) beside running checks", args=[*FOUR, "--exact", *QUIET_NAMES],
                      unordered=True, stdout=pretty(QUIET_NAMES, quiet_output, quiet_messages)))
    table.append(dict(name="four workers, _exit(0) beside running checks, json",
                      args=[*FOUR, "--format", "json", "--exact", *QUIET_NAMES], unordered=True,
                      stdout=json_report(QUIET_NAMES, quiet_output, quiet_messages)))
    for workers in (ONE, FOUR):
        table.append(dict(name=f"XML_OUTPUT_FILE, {workers[1]} worker(s)",
                          args=[*workers, *LIMIT, "--exact", *BESIDE_NAMES], unordered=workers == FOUR, xml=True,
                          stdout=pretty(BESIDE_NAMES, BESIDE_OUTPUT, BESIDE_MESSAGES),
                          xml_text=junit(BESIDE_NAMES, BESIDE_OUTPUT, BESIDE_MESSAGES),
                          stderr=WAITS_RUNS * (2 if workers == FOUR else 1)))
    # Capture off: the check crashes inside a write to standard output, and its parked
    # thread holds the stream's lock for good. The runner still reports the crash at once;
    # what the check had written is lost with the stream's buffer. A runner that waited for
    # the lock would be ended by its watchdog after 5 seconds, which writes "the report
    # could not be completed", and the check would run again alone.
    table.append(dict(name="--no-capture, a crash inside a write to standard output",
                      args=["--no-capture", *ONE, "--exact", "fatal::crashes_inside_a_write", "fatal::passes"],
                      stdout=("\nrunning 2 tests\ntest fatal::passes ... a passing check\nok\n"
                              "test fatal::crashes_inside_a_write ... FAILED\n\nfailures:\n\nfailures:\n"
                              "    fatal::crashes_inside_a_write\n\ntest result: FAILED. 1 passed; 1 failed; "
                              f"0 ignored; 0 measured; {CHECKS - 2} filtered out; finished in <time>\n\n"),
                      stderr=crash_text("fatal::crashes_inside_a_write", "crashed", signal_message(11, "SIGSEGV")),
                      within=5))
    table.append(dict(name="a spawned thread's exit after its check was reported",
                      args=[*ONE, "--exact", *LATE_EXIT_CHECKS], stdout=LATE_EXIT_REPORT))
    for workers in (ONE, FOUR):
        table.append(dict(name=f"a crash in a thread-local destructor of a reported check, {workers[1]} worker(s)",
                          args=[*workers, "--exact", *TLS_CHECKS], unordered=workers == FOUR,
                          stdout=TLS_ISOLATED_REPORT))
        table.append(dict(name=f"the same without --isolate, {workers[1]} worker(s)", isolate=False,
                          args=[*workers, "--exact", *TLS_CHECKS], unordered=workers == FOUR,
                          stdout=TLS_PLAIN_REPORT, stderr=TLS_CRASH, status=-signal.SIGABRT))
    for after in ([], ["fatal::prints_01"]):
        names = [MOMENT_CHECK, *after]
        table.append(dict(name=f"a crash in a thread-local destructor while its thread is joined, {len(names)} "
                          "check(s)", args=[*ONE, "--exact", *names], stdout=pretty_report(
                              [(name, "ok") for name in names] + [(MOMENT_CHECK, "FAILED (after it had been reported)")],
                              [], len(after), 1, selected=len(names)).replace(
                                  "\ntest result:",
                                  f"\nfailures:\n\n---- {MOMENT_CHECK} stdout after the check ended ----\n" +
                                  MOMENT_CRASH + f"\nnote: the check {MOMENT_CHECK} had already been reported when "
                                  "the thread that ran it failed; it counts as failed\n\n\nfailures:\n"
                                  f"    {MOMENT_CHECK}\n\ntest result:").replace(" 1 tests\n", " 1 test\n")))
        table.append(dict(name=f"the same without --isolate, {len(names)} check(s)", isolate=False,
                          args=[*ONE, "--exact", *names],
                          stdout=pretty_report([(name, "ok") for name in names], [], len(names), 0).replace(
                              "test result: ok", "test result: FAILED").replace(" 1 tests\n", " 1 test\n"),
                          stderr=MOMENT_CRASH, status=-signal.SIGABRT))
    table.append(dict(name="QUORL_TEST_ISOLATE=1", args=[*ONE, "--exact", "fatal::passes", "fatal::aborts"],
                      isolate=False, env={"QUORL_TEST_ISOLATE": "1"},
                      stdout=pretty(["fatal::passes", "fatal::aborts"], SERIAL_OUTPUT,
                                    {"fatal::aborts": SERIAL_MESSAGES["fatal::aborts"]}).replace(
                          "before abort\n" + crash_text("fatal::aborts", "crashed", signal_message(6, "SIGABRT"),
                                                        hint=False),
                          "before abort\n" + crash_text("fatal::aborts", "crashed", signal_message(6, "SIGABRT")))))
    table.append(dict(name="QUORL_TEST_ISOLATE=yes", args=[], isolate=False, env={"QUORL_TEST_ISOLATE": "yes"},
                      stdout="", status=101,
                      stderr='error: the environment setting QUORL_TEST_ISOLATE is "yes", but it should be 0 or 1\n'))
    return table


def with_limit(case, seconds):
    """The case with a time limit of `seconds` instead of 0.5."""
    case = dict(case)
    case["args"] = [seconds if a == "0.5" else a for a in case["args"]]
    for key in ("stdout", "xml_text"):
        if case.get(key):
            case[key] = case[key].replace("more than 0.5 seconds", f"more than {seconds} seconds")
    return case


def run_case(program, case, directory):
    env = dict(case.get("env", {}))
    xml_path = os.path.join(directory, "report.xml")
    if case.get("xml"):
        env["XML_OUTPUT_FILE"] = xml_path
    env["TEST_PREMATURE_EXIT_FILE"] = os.path.join(directory, "premature")
    args = case["args"] if case.get("isolate") is False else ["--isolate", *case["args"]]
    started = time.monotonic()
    done = subprocess.run([program, *args], stdin=subprocess.DEVNULL, capture_output=True, env=environment(env),
                          timeout=120)
    took = time.monotonic() - started
    out, err = normalise(text(done.stdout)), normalise(text(done.stderr))
    problems = []
    if case["stdout"] is not None:
        expected = case["stdout"]
        if case.get("unordered"):
            (expected, want_hints), (out, hints) = canonical(expected), canonical(out)
            if hints != want_hints:
                problems.append(f"--- the hint line came {hints} times, expected {want_hints}")
        problems += differences("stdout", expected, out)
    problems += differences("stderr", case.get("stderr", ""), err)
    if done.returncode != case.get("status", 101):
        problems.append(f"--- status {done.returncode}, expected {case.get('status', 101)}")
    if case.get("within") and took >= case["within"]:
        problems.append(f"--- the run took {took:.1f} s, expected less than {case['within']} s")
    if os.path.exists(env["TEST_PREMATURE_EXIT_FILE"]):
        problems.append("--- TEST_PREMATURE_EXIT_FILE was left behind")
    if case.get("xml"):
        written = ""
        if os.path.exists(xml_path):
            with open(xml_path, encoding="utf-8") as report:
                written = report.read()
        problems += differences("XML_OUTPUT_FILE", case["xml_text"], normalise(written))
    return problems


def same_as_without(program, directory):
    """Runs in which nothing crashes: the report with --isolate is byte for byte the one
    without it, in every layout and in the XML_OUTPUT_FILE, the run time aside."""
    problems = []
    checks = ["--exact", "fatal::passes", "fatal::fails"]
    for layout, (args, _) in LAYOUTS.items():
        for extra in ([], ["--show-output"]):
            results = []
            for isolate in ([], ["--isolate"]):
                xml_path = os.path.join(directory, f"same{len(isolate)}.xml")
                done = subprocess.run([program, *isolate, *ONE, *args, *extra, *checks], stdin=subprocess.DEVNULL,
                                      capture_output=True, env=environment({"XML_OUTPUT_FILE": xml_path}), timeout=60)
                with open(xml_path, encoding="utf-8") as report:
                    results.append((normalise(text(done.stdout)), normalise(text(done.stderr)), done.returncode,
                                    normalise(report.read())))
            for label, plain, isolated in zip(("stdout", "stderr", "status", "XML_OUTPUT_FILE"), *results):
                if plain != isolated:
                    problems += [f"--- {layout} {extra}: {label} differs"] + differences(label, str(plain),
                                                                                         str(isolated))
    return problems


PRINTS = [f"fatal::prints_{n:02}" for n in range(1, 11)]


def same_without_capture(program, runs=10):
    """Capture off, checks that print and pass: each check's line comes after its start line
    and before its outcome, with --isolate as without it, in every one of `runs` runs."""
    results = []
    for isolate in [[]] + [["--isolate"]] * runs:
        done = subprocess.run([program, *isolate, "--no-capture", *ONE, "--exact", *PRINTS],
                              stdin=subprocess.DEVNULL, capture_output=True, env=environment(), timeout=60)
        results.append((normalise(text(done.stdout)), normalise(text(done.stderr)), done.returncode))
    plain = results[0]
    problems = []
    for run, isolated in enumerate(results[1:], 1):
        for label, want, got in zip(("stdout", "stderr", "status"), plain, isolated):
            if want != got:
                problems += [f"--- run {run}: {label} differs"] + differences(label, str(want), str(got))
    return problems


READS = "fatal::reads_a_line reads\n"
WAITS_AFTER = "fatal::waits_after_a_line"
WAITS_AFTER_RUNS = f"{WAITS_AFTER} runs\n"


def start_waits_for_its_line(program):
    """Capture off: a check starts only once the harness process has written its start line.
    While the harness process is stopped, the check after fatal::reads_a_line does not start;
    SIGINT to the runner alone ends that wait, and the runner reports and ends while the
    harness process is still stopped. Once it goes on, the run ends by the signal. Whether
    the check after it gets to run before its runner ends is a race: its line is left out."""
    process = subprocess.Popen([program, "--isolate", "--no-capture", *ONE, "--exact", "fatal::reads_a_line",
                                WAITS_AFTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment(), start_new_session=True)
    problems = []
    try:
        before = read_until(process.stderr, READS, 10)
        runners = children_of(process)
        if not runners:
            problems.append("--- no runner process was found")
        process.send_signal(signal.SIGSTOP)
        process.stdin.write(b"a line\n")
        process.stdin.close()
        process.stdin = None  # communicate() has nothing to send
        before += read_until(process.stderr, WAITS_AFTER_RUNS, 1)
        if WAITS_AFTER_RUNS.encode() in before:
            problems.append(f"--- {WAITS_AFTER} started before the harness process had written its start line")
        for runner in runners:
            os.kill(runner, signal.SIGINT)
        deadline = time.monotonic() + 10
        while not all(has_ended(runner) for runner in runners) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not all(has_ended(runner) for runner in runners):
            problems.append("--- the interrupted runner waited for the stopped harness process")
    finally:
        process.send_signal(signal.SIGCONT)
    ended = end_of(process)
    if ended is None:
        return problems + ["--- no end within 20 seconds"]
    out, err = ended
    expected = ("\nrunning 2 tests\ntest fatal::reads_a_line ... ok\n"
                f"test {WAITS_AFTER} ... interrupted\n\nfailures:\n\nfailures:\n    {WAITS_AFTER}\n\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; "
                f"0 measured; {CHECKS - 2} filtered out; finished in <time>\n\n")
    problems += differences("stdout", expected, normalise(text(out)))
    problems += differences("stderr", READS, text(before + err).replace(WAITS_AFTER_RUNS, "", 1))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    return problems


def to_harness(process, sig):
    process.send_signal(sig)


def to_group(process, sig):
    os.killpg(process.pid, sig)


def children_of(process):
    """The process's children now; none once it has ended."""
    found = []
    try:
        for task in os.listdir(f"/proc/{process.pid}/task"):
            with open(f"/proc/{process.pid}/task/{task}/children", encoding="ascii") as children:
                found += [int(child) for child in children.read().split()]
    except FileNotFoundError:
        pass
    return found


def to_runner(process, sig):
    for child in children_of(process):
        try:
            os.kill(child, sig)
        except ProcessLookupError:
            pass  # the harness process passed the signal on first, and the runner has gone


def has_ended(pid):
    """Whether the process has ended and waits to be reaped (or is gone)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rpartition(")")[2].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def to_harness_and_runner(process, sig):
    """As timeout(1) does, which signals its child and then the group: the runner may get the
    copy that the harness process passes on first."""
    process.send_signal(sig)
    to_runner(process, sig)


def end_of(process):
    """What `process` writes on its two streams until it ends, within 20 seconds; None, once
    its process group has been killed, when it does not end."""
    try:
        return process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None


def interrupted(program, workers, sig=signal.SIGINT, send=to_harness):
    """An interrupt of an isolated run, sent to the harness process alone (which passes it on)
    or to the runner as well (as when it goes to the whole process group: the runner then
    gets it twice, in either order): the report names the interrupted check with its output,
    and the run ends by the signal."""
    process = subprocess.Popen([program, "--isolate", *workers, "--exact", "fatal::passes", "fatal::fails",
                                "fatal::waits"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment(), start_new_session=True)
    before = read_until(process.stderr, WAITS_RUNS, 10)
    before_out = b""
    if workers == FOUR:  # the signal comes once the other two checks have been reported
        for line in ("test fatal::passes ... ok\n", "test fatal::fails ... FAILED\n"):
            while line.encode() not in before_out:
                more = read_until(process.stdout, line, 10)
                if not more:
                    break
                before_out += more
    send(process, sig)
    ended = end_of(process)
    if ended is None:
        return ["--- no end within 20 seconds"]
    out, err = before_out + ended[0], ended[1]
    expected = pretty_report([("fatal::passes", "ok"), ("fatal::fails", "FAILED"), ("fatal::waits", "interrupted")],
                             [("fatal::fails", FAILS_OUTPUT), ("fatal::waits", "waiting\n")], 1, 2)
    actual = normalise(text(out))
    if workers == FOUR:
        expected, actual = canonical(expected)[0], canonical(actual)[0]
    problems = differences("stdout", expected, actual) + differences("stderr", WAITS_RUNS, text(before + err))
    if process.returncode != -sig:
        problems.append(f"--- ended with {process.returncode}, expected by {sig.name}")
    return problems


def interrupt_from_the_terminal(program):
    """Ctrl-C on the program's terminal while a check that has left the terminal's process
    group (for a session of its own) waits: the terminal signals the harness process alone,
    which passes the interrupt on, so the runner reports the check as interrupted with its
    output at once, rather than being ended after the grace period with the output lost."""
    controller, terminal = pty.openpty()

    def take_the_terminal():
        os.setsid()
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

    name = "fatal::leaves_the_terminal_then_waits"
    began = time.monotonic()
    process = subprocess.Popen([program, "--isolate", *ONE, "--exact", "fatal::passes", name], stdin=terminal,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                               preexec_fn=take_the_terminal)
    os.close(terminal)
    try:
        before = read_until(process.stderr, WAITS_RUNS, 10)
        os.write(controller, b"\x03")  # the terminal's interrupt character
        ended = end_of(process)
    finally:
        os.close(controller)
    if ended is None:
        return ["--- no end within 20 seconds"]
    out, err = ended
    problems = []
    if time.monotonic() - began > 8:
        problems.append("--- the runner was not told: the run took the grace period")
    expected = pretty_report([("fatal::passes", "ok"), (name, "interrupted")], [(name, "waiting\n")], 1, 1)
    problems += differences("stdout", expected, normalise(text(out)))
    problems += differences("stderr", WAITS_RUNS, text(before + err))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    return problems


def crash_then_interrupt(program):
    """An interrupt that comes while the runner's crash is still being read: the check that
    ran beside the crash is reported as not finished, with its output, since no runner is
    left to run it again in. The harness process is stopped meanwhile, so that the crash and
    the interrupt both come before it has read the end of the runner."""
    process = subprocess.Popen([program, "--isolate", *FOUR, "--exact", "fatal::segfault_after_a_while",
                                "fatal::waits"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment(), start_new_session=True)
    before = read_until(process.stderr, WAITS_RUNS, 10)
    runners = children_of(process)
    process.send_signal(signal.SIGSTOP)
    # The crash comes 0.3 s after the start; the stopped harness process cannot reap the
    # runner, which stays a zombie once it has ended.
    deadline = time.monotonic() + 20
    while not all(has_ended(runner) for runner in runners) and time.monotonic() < deadline:
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    process.send_signal(signal.SIGCONT)
    ended = end_of(process)
    if ended is None:
        return ["--- no end within 20 seconds"]
    out, err = ended
    crashed = "fatal::segfault_after_a_while"
    expected = pretty_report([(crashed, "FAILED"), ("fatal::waits", "not finished")],
                             [(crashed, BESIDE_OUTPUT[crashed]), ("fatal::waits", "waiting\n")], 0, 2)
    problems = differences("stdout", expected, normalise(text(out)))
    problems += differences("stderr", WAITS_RUNS, text(before + err))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    return problems


RUNS_AGAIN = "fatal::exits_then_waits runs again\n"


def two_started_then_ended(ends):
    """The json stream of a run of two checks that both start before either ends: `ends` is
    ((name, outcome, message, output as json text) of each, in the order they end)."""
    stream = f'{{"event":"suite_started","selected":2,"filtered_out":{CHECKS - 2}}}\n'
    stream += "".join(f'{{"event":"check_started","name":"{name}"}}\n' for name, *_ in ends)
    stream += "".join(f'{{"event":"check_finished","name":"{name}","outcome":"{outcome}","duration":<time>,'
                      f'"message":"{message}","output":"{output}"}}\n' for name, outcome, message, output in ends)
    failed = sum(outcome != "ok" for _, outcome, *_ in ends)
    return stream + (f'{{"event":"suite_finished","outcome":"failed","passed":{2 - failed},"failed":{failed},'
                     f'"ignored":0,"measured":0,"filtered_out":{CHECKS - 2},"duration":<time>}}\n')


def interrupt_while_a_suspect_runs(program):
    """An interrupt while a check runs alone to find out which check ended a runner without
    a word: the check that runner had started beside it, which waits to run again, is
    reported as interrupted too, so that every check the report said had started ends."""
    process = subprocess.Popen([program, "--isolate", "--test-threads", "2", "--format", "json", "--exact",
                                "fatal::exits_then_waits", "fatal::waits"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                               start_new_session=True)
    before = read_until(process.stderr, RUNS_AGAIN, 20)
    process.send_signal(signal.SIGINT)
    ended = end_of(process)
    if ended is None:
        return ["--- no end within 20 seconds"]
    out, err = ended
    message = "the check was interrupted by signal 2 (SIGINT)"
    expected = two_started_then_ended([("fatal::exits_then_waits", "interrupted", message, "before it ends or waits\\n"),
                                       ("fatal::waits", "interrupted", message, "")])
    problems = differences("stdout", expected, normalise(text(out)))
    problems += differences("stderr", WAITS_RUNS + RUNS_AGAIN, text(before + err))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    return problems


LARGE = "fatal::fails_with_a_large_output"
LARGE_OUTPUT = ("x" * 1023 + "\n") * 512 + (
    f"\nthread '{LARGE}' (<id>) failed with an uncaught exception:\nstd::runtime_error: after a large output\n"
    "no step had passed before it\n")
LARGE_MESSAGES = {LARGE: ("failed", "std::runtime_error: after a large output", "exception")}


def collapsed(report):
    """The report with each run of the large check's lines of x as one line that counts them,
    so that a difference stays readable."""
    report = re.sub(r"(?:x{1023}\n)+", lambda run: f"<{len(run.group(0)) // 1024} lines of x>\n", report)
    return re.sub(r"x+\Z", lambda part: f"<{len(part.group(0))} x of a line cut short>", report)


def rest_of(process, read_end):
    """What `process` writes from here on, into the pipe `read_end` reads and on standard
    error, until it ends within 20 seconds; None, once its process group has been killed,
    when it does not. Closes both."""
    try:
        out = b""
        while chunk := os.read(read_end, 1 << 16):
            out += chunk
        err = process.stderr.read()
        process.wait(timeout=20)
        return out, err
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return None
    finally:
        os.close(read_end)
        process.stderr.close()


def interrupt_during_report(program, directory):
    """SIGINT while the harness process writes the failures block, after the last runner has
    ended: standard output is a pipe that is not read until the pipe is full, so the signal
    comes in the middle of the block. The report, the XML_OUTPUT_FILE and the removal of
    TEST_PREMATURE_EXIT_FILE are completed all the same, and then the process ends by SIGINT."""
    marker = os.path.join(directory, "premature-interrupted")
    xml_path = os.path.join(directory, "interrupted.xml")
    read_end, write_end = os.pipe()
    process = subprocess.Popen([program, "--isolate", *ONE, "--exact", "fatal::passes", LARGE],
                               stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                               env=environment({"TEST_PREMATURE_EXIT_FILE": marker, "XML_OUTPUT_FILE": xml_path}),
                               start_new_session=True)
    os.close(write_end)
    problems = []
    try:
        # Up to the check's outcome line, a byte at a time: after it comes the failures block.
        out = b""
        while not out.endswith(f"test {LARGE} ... FAILED\n".encode()):
            byte = os.read(read_end, 1)
            if not byte:
                break
            out += byte
        # The pipe is full (within a page) once the harness process has written that much of
        # the block; the block is larger than the pipe, so it is then blocked in its write.
        capacity = fcntl.fcntl(read_end, fcntl.F_GETPIPE_SZ)
        queued = bytearray(4)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and process.poll() is None:
            fcntl.ioctl(read_end, termios.FIONREAD, queued)
            if int.from_bytes(queued, sys.byteorder) >= capacity - 4096:
                break
            time.sleep(0.01)
        else:
            problems.append("--- the report never filled the pipe")
        process.send_signal(signal.SIGINT)
    finally:
        rest = rest_of(process, read_end)
    if rest is None:
        return problems + ["--- no end within 20 seconds"]
    out, err = out + rest[0], rest[1]
    names = ["fatal::passes", LARGE]
    outputs = {LARGE: LARGE_OUTPUT}
    problems += differences("stdout", collapsed(pretty(names, outputs, LARGE_MESSAGES)),
                            collapsed(normalise(text(out))))
    problems += differences("stderr", "", text(err))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    if os.path.exists(marker):
        problems.append("--- TEST_PREMATURE_EXIT_FILE was left behind")
    written = ""
    if os.path.exists(xml_path):
        with open(xml_path, encoding="utf-8") as report:
            written = report.read()
    problems += differences("XML_OUTPUT_FILE", collapsed(junit(names, outputs, LARGE_MESSAGES)),
                            collapsed(normalise(written)))
    return problems


F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ, which Python has from 3.10 on


def blocked_in_a_write(pid, timeout):
    """Whether `pid` is seen waiting in a write() to its standard output within `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as current:
                words = current.read().split()
        except OSError:
            words = []
        if words[:2] == ["1", "0x1"]:
            time.sleep(0.2)  # asleep in the write, past its first look for signals
            return True
        time.sleep(0.01)
    return False


def fill(descriptor):
    """Writes to a pipe through `descriptor`, which does not block, until it is full; the
    number of bytes written."""
    written = 0
    try:
        while True:
            written += os.write(descriptor, b"#" * 512)
    except BlockingIOError:
        return written


def interrupt_in_its_write(process, read_end, twice=False):
    """SIGINT to `process` once it waits in a write to its standard output, a full pipe that
    `read_end` reads (again 20 ms later with `twice`), then what it writes from there on, as
    rest_of() gives it, and the problems met."""
    problems = []
    try:
        if not blocked_in_a_write(process.pid, 10):
            problems.append("--- the harness process was not seen waiting in its write")
        process.send_signal(signal.SIGINT)
        if twice:
            time.sleep(0.02)
            process.send_signal(signal.SIGINT)
        # The pipe is read once the signal has been taken: room in it before then would let
        # the write go on whether or not the interrupt stops it.
        time.sleep(0.2)
    finally:
        rest = rest_of(process, read_end)
    return problems, rest


def interrupt_during_a_blocked_write(program, isolate, twice=False):
    """SIGINT while the report's first write waits on a full pipe, before any check has
    started: the write goes on once the pipe is read, rather than failing as an I/O error
    ("Interrupted system call"), and the run ends by the signal with its report complete.
    `twice`: the same SIGINT comes again 20 ms later, as timeout(1) sends it to its child and
    then to the process group; that is the first one again, not a second that ends the
    process at once."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    filler = fill(write_end)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
    process = subprocess.Popen([program, *(["--isolate"] if isolate else []), "--exact", "fatal::passes",
                                "fatal::fails"], stdin=subprocess.DEVNULL, stdout=write_end,
                               stderr=subprocess.PIPE, env=environment(), start_new_session=True)
    os.close(write_end)
    problems, rest = interrupt_in_its_write(process, read_end, twice)
    if rest is None:
        return problems + ["--- no end within 20 seconds"]
    out, err = rest
    expected = (f"\nrunning 2 tests\n\ntest result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; "
                f"{CHECKS - 2} filtered out; finished in <time>\n\n")
    problems += differences("stdout", expected, normalise(text(out[filler:])))
    problems += differences("stderr", "", text(err))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    return problems


def interrupt_while_a_blame_is_written(program):
    """SIGINT while the report line of a check that ended its runner alone waits on a full
    pipe: the check that the first runner had started beside it, which waits to run again,
    is reported as interrupted, as it is when the interrupt comes at any other moment."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    process = subprocess.Popen([program, "--isolate", "--test-threads", "2", "--format", "json", "--exact",
                                "fatal::exits_after_a_while", "fatal::waits"], stdin=subprocess.DEVNULL,
                               stdout=write_end, stderr=subprocess.PIPE, env=environment(), start_new_session=True)
    # Both starts are reported while the first runner runs; then the pipe is filled, so that
    # the next line, the end of the check that ended its runner alone, waits.
    with open(read_end, "rb", buffering=0, closefd=False) as reading:
        before = read_until(reading, '"name":"fatal::waits"}', 20)
    # Filled through a description of its own: O_NONBLOCK on the harness's would turn its
    # writes into errors.
    filling = os.open(f"/proc/self/fd/{write_end}", os.O_WRONLY | os.O_NONBLOCK)
    os.close(write_end)
    filler = fill(filling)
    os.close(filling)
    problems, rest = interrupt_in_its_write(process, read_end)
    if rest is None:
        return problems + ["--- no end within 20 seconds"]
    out, err = rest
    message = "the check was interrupted by signal 2 (SIGINT)"
    blamed = ("\\nthe check fatal::exits_after_a_while ended the runner process it ran in:\\n"
              "the check ended the process with exit status 4\\nwhat it had written is lost with that process\\n")
    expected = two_started_then_ended([("fatal::exits_after_a_while", "crashed",
                                        "the check ended the process with exit status 4", blamed),
                                       ("fatal::waits", "interrupted", message, "")])
    problems += differences("stdout", expected, normalise(text(before + out[filler:])))
    problems += differences("stderr", WAITS_RUNS, text(err))
    if process.returncode != -signal.SIGINT:
        problems.append(f"--- ended with {process.returncode}, expected by SIGINT")
    return problems


def blocked_in_a_read(process, timeout):
    """Whether a thread of a runner of `process` is seen waiting in a read() of standard
    input within `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for runner in children_of(process):
            try:
                tasks = os.listdir(f"/proc/{runner}/task")
            except FileNotFoundError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{runner}/task/{task}/syscall") as current:
                        if current.read().split()[:2] == ["0", "0x0"]:
                            time.sleep(0.2)  # asleep in the read, past its first look for signals
                            return True
                except OSError:
                    pass
        time.sleep(0.01)
    return False


READS_STDIN_TIMED_OUT = ("\nrunning 1 test\ntest fatal::reads_stdin ... FAILED\n\nfailures:\n\nfailures:\n"
                         "    fatal::reads_stdin\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                         f"{CHECKS - 1} filtered out; finished in <time>\n\n")
LOG_LINE = "a line of the log\n"


def stdin_cases(limit):
    """Runs in which a check's thread waits for good in a read of standard input, which
    holds the lock of stdin meanwhile, and the run ends all the same, within `within`
    seconds (of the interrupt, for that case): with a reader that a passing check left
    behind, at a check's time limit with capture off, and at an interrupt (which the harness
    would otherwise answer by ending the runner after 10 seconds, with the check's output
    lost). A passing check's FILE of its own is still flushed at the runner's end, as exit()
    flushes it without --isolate."""
    leaves = "fatal::leaves_a_stdin_reader"
    return [
        dict(name="a check leaves a thread that reads standard input", args=[*ONE, "--exact", leaves, "fatal::passes"],
             stdout=pretty_report([("fatal::passes", "ok"), (leaves, "ok")], [], 2, 0), status=0, within=10),
        dict(name="a check's own FILE is flushed at the end, beside a reader of standard input",
             args=[*ONE, "--exact", leaves, "fatal::writes_a_log_file"], log=LOG_LINE,
             stdout=pretty_report([(leaves, "ok"), ("fatal::writes_a_log_file", "ok")], [], 2, 0), status=0,
             within=10),
        dict(name="--no-capture, the time limit of a check that reads standard input",
             args=["--no-capture", *ONE, "--time-limit", limit, "--exact", "fatal::reads_stdin"],
             stdout=READS_STDIN_TIMED_OUT, stderr="reading stdin\n" + time_limit_text("fatal::reads_stdin", limit),
             within=10),
        dict(name="SIGINT while a check reads standard input",
             args=[*ONE, "--exact", "fatal::passes", "fatal::reads_stdin"], interrupt=True,
             stdout=pretty_report([("fatal::passes", "ok"), ("fatal::reads_stdin", "interrupted")],
                                  [("fatal::reads_stdin", "reading stdin\n")], 1, 1), status=-signal.SIGINT,
             within=5),
    ]


def run_with_stdin_held(program, case, directory):
    """Runs the case with standard input a pipe that stays open and empty, as from a CI agent
    or a terminal that nobody types into, until the run ends or `within` seconds pass."""
    env = dict(case.get("env", {}))
    log_path = os.path.join(directory, "check.log")
    env["FATAL_LOG_FILE"] = log_path
    read_end, write_end = os.pipe()
    try:
        started = time.monotonic()
        process = subprocess.Popen([program, "--isolate", *case["args"]], stdin=read_end, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment(env), start_new_session=True)
        os.close(read_end)
        problems = []
        if case.get("interrupt"):
            if not blocked_in_a_read(process, 10):
                problems.append("--- no thread of a runner was seen waiting in its read")
            started = time.monotonic()
            process.send_signal(signal.SIGINT)
        try:
            out, err = process.communicate(timeout=max(case["within"] - (time.monotonic() - started), 0.1))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return problems + [f"--- no end within {case['within']} seconds"]
    finally:
        os.close(write_end)
    problems += differences("stdout", case["stdout"], normalise(text(out)))
    problems += differences("stderr", case.get("stderr", ""), normalise(text(err)))
    if process.returncode != case.get("status", 101):
        problems.append(f"--- ended with {process.returncode}, expected {case.get('status', 101)}")
    if "log" in case:
        written = ""
        if os.path.exists(log_path):
            with open(log_path, encoding="utf-8") as log:
                written = log.read()
        problems += differences("the check's log file", case["log"], written)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sanitizer", default="none", choices=["none", "address", "thread"])
    options = parser.parse_args()
    skipped = SKIPPED_UNDER.get(options.sanitizer, set())
    failed = total = 0

    def outcome(name, problems):
        nonlocal failed, total
        total += 1
        failed += bool(problems)
        print_outcome(name, problems)

    with tempfile.TemporaryDirectory() as directory:
        for case in cases():
            if case["name"] in skipped:
                print(f"skipped: {case['name']} (not under {options.sanitizer} sanitizer)")
                continue
            if options.sanitizer in SLOW_LIMIT:
                case = with_limit(case, SLOW_LIMIT[options.sanitizer])
            case.setdefault("env", {}).update(SANITIZER_SETTINGS.get(options.sanitizer, {}))
            outcome(case["name"], run_case(options.program, case, directory))
        outcome("no crash: the same report as without --isolate", same_as_without(options.program, directory))
    outcome("no crash, --no-capture: the same report as without --isolate, 10 runs",
            same_without_capture(options.program))
    for workers in (ONE, FOUR):
        outcome(f"SIGINT, {workers[1]} worker(s)", interrupted(options.program, workers))
    # The runner gets these twice; whether its report goes out before the second copy comes
    # is a race, so each runs a few times.
    for sig, send, label in ((signal.SIGTERM, to_group, "to the process group"),
                             (signal.SIGINT, to_harness_and_runner, "to the harness process and the runner")):
        outcome(f"{sig.name} {label}, 3 runs",
                [problem for _ in range(3) for problem in interrupted(options.program, ONE, sig, send)])
    outcome("SIGTERM to the runner alone", interrupted(options.program, ONE, signal.SIGTERM, to_runner))
    outcome("SIGINT while a crash is read", crash_then_interrupt(options.program))
    outcome("Ctrl-C on the terminal, a check out of its process group", interrupt_from_the_terminal(options.program))
    outcome("--no-capture: a start waits for its line; SIGINT to the runner ends the wait",
            start_waits_for_its_line(options.program))
    outcome("SIGINT while a check runs alone to find who ended a runner",
            interrupt_while_a_suspect_runs(options.program))
    outcome("SIGINT while the end of a check that ended its runner alone is written",
            interrupt_while_a_blame_is_written(options.program))
    with tempfile.TemporaryDirectory() as directory:
        for case in stdin_cases(SLOW_LIMIT.get(options.sanitizer, "0.5")):
            case.setdefault("env", {}).update(SANITIZER_SETTINGS.get(options.sanitizer, {}))
            outcome(case["name"], run_with_stdin_held(options.program, case, directory))
    with tempfile.TemporaryDirectory() as directory:
        outcome("SIGINT while the failures block is written", interrupt_during_report(options.program, directory))
    # Whether the interrupt catches the write itself, not another thread or the moment
    # before it, is a race: each runs a few times.
    for isolate in (False, True):
        outcome(f"SIGINT while a write of the report waits on a full pipe{', --isolate' if isolate else ''}, 3 runs",
                [problem for _ in range(3) for problem in interrupt_during_a_blocked_write(options.program, isolate)])
        outcome(f"one SIGINT sent twice while a write of the report waits{', --isolate' if isolate else ''}",
                interrupt_during_a_blocked_write(options.program, isolate, twice=True))
    print(f"{total - failed} of {total} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
