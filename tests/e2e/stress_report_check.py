#!/usr/bin/env python3
"""Runs the harness's stress program (stress_main.cpp) with --show-output and a worker
count, and checks every byte of what it wrote: the run-start line, one outcome line per
check (in table order with one worker), every passed and failed check's captured output
complete, in order and in a section of its own, in the order the outcome lines came, the
failure texts, the hint exactly once, the sorted name lists, the counts of the summary;
nothing else on standard output and nothing at all on standard error.

Usage: stress_report_check.py --program PATH --checks N --workers W [--timeout SECONDS]
"""

import re
import sys
import time

from common import RUN_TIME, STRESS_OUTCOME, run, running_line, stress_options, text

HINT = "note: set QUORL_BACKTRACE=1 in the environment to show a stack trace\n"
FAILURE_HEADER = re.compile(r"\nthread '([^'\n]*)' \((\d+)\) failed at tests/programs/stress_main\.cpp:\d+:\d+:\n")
SUMMARY = re.compile(r"\ntest result: (ok|FAILED)\. (\d+) passed; (\d+) failed; (\d+) ignored; 0 measured; "
                     r"(\d+) filtered out; " + RUN_TIME.pattern + r"\n\n")
PAIR_LINES = 20
STREAM_WORDS = ["cout", "cerr", "clog", "printf", "puts", "fprintf", "fwrite", "mixed"]


class ReportError(Exception):
    pass


# The shape of check i: the same rules as stress_main.cpp.
def lines_of(i): return 8 + i % 4
def spawns_one(i): return i % 7 == 3
def spawns_pair(i): return i % 50 == 17
def writes_large(i): return i % 100 == 41
def fails_on_spawned(i): return i % 211 == 100
def fails_itself(i): return i % 97 == 5
def is_ignored(i): return i % 89 == 10
def has_ignore_message(i): return (i // 89) % 2 == 0


def name_of(i):
    return f"stress::check_{i:05d}"


def expected_parts(i):
    """Check i's captured output as a list of parts: literal text, ("pair",) for the
    interleaved lines of its two threads, ("failure", message) for a failure text."""
    text = "".join(f"c{i} l{j} {STREAM_WORDS[(i + j) % 8]}\n" for j in range(lines_of(i)))
    parts = []
    if spawns_one(i):
        text += "".join(f"c{i} spawned {k}\n" for k in range(3))
    if spawns_pair(i):
        parts += [text + f"c{i} pair begins\n", ("pair",)]
        text = f"c{i} pair ends\n"
    if writes_large(i):
        text += "x" * 20000 + "\n" + "y" * 5000 + "\n" + "z" * 8000 + "\n"
    text += f"c{i} end\n"
    if fails_on_spawned(i):
        parts += [text + f"c{i} failing thread\n",
                  ("failure", f"assertion `left == right` failed\n  left: {i}\n right: {i + 1}")]
        text = ""
    if fails_itself(i):
        parts += [text, ("failure", f"deliberate failure of c{i}")]
        text = ""
    return parts + [text]


def expected_outcome(i):
    if is_ignored(i):
        return "ignored, not run under stress" if has_ignore_message(i) else "ignored"
    return "FAILED" if fails_on_spawned(i) or fails_itself(i) else "ok"


class Reader:
    def __init__(self, text):
        self.text = text
        self.at = 0
        self.hints = 0

    def where(self):
        return f"at byte {self.at}: {self.text[self.at:self.at + 120]!r}"

    def expect(self, literal, what):
        if not self.text.startswith(literal, self.at):
            raise ReportError(f"expected {what} {literal[:120]!r} {self.where()}")
        self.at += len(literal)

    def match(self, pattern, what):
        found = pattern.match(self.text, self.at)
        if not found:
            raise ReportError(f"expected {what} {self.where()}")
        self.at = found.end()
        return found

    def pair_lines(self, i):
        """Both threads' lines, in any interleaving, each thread's complete and in order."""
        seen = {0: 0, 1: 0}
        line = re.compile(rf"c{i} t([01]) n(\d+)\n")
        for _ in range(2 * PAIR_LINES):
            found = self.match(line, f"a line of check {i}'s thread pair")
            thread, number = int(found.group(1)), int(found.group(2))
            if number != seen[thread]:
                raise ReportError(f"check {i}, thread {thread}: line n{number} where n{seen[thread]} was due")
            seen[thread] += 1

    def failure_text(self, i, message):
        header = self.match(FAILURE_HEADER, f"the failure header of check {i}")
        if header.group(1) != name_of(i):
            raise ReportError(f"check {i}'s failure text names thread {header.group(1)!r}")
        self.expect(message + "\n", f"check {i}'s failure message")
        if self.text.startswith(HINT, self.at):
            self.hints += 1
            self.at += len(HINT)

    def section(self, i):
        self.expect(f"---- {name_of(i)} stdout ----\n", "a section header")
        for part in expected_parts(i):
            if isinstance(part, str):
                self.expect(part, f"output of check {i}")
            elif part[0] == "pair":
                self.pair_lines(i)
            else:
                self.failure_text(i, part[1])
        self.expect("\n", f"the empty line after check {i}'s section")

    def block(self, title, arrived):
        if not arrived:
            return
        self.expect(f"\n{title}:\n\n", f"the {title} block")
        for i in arrived:
            self.section(i)
        self.expect(f"\n{title}:\n", f"the second {title} title")
        self.expect("".join(f"    {name_of(i)}\n" for i in sorted(arrived, key=name_of)), f"the {title} names")


def check_report(out, checks, workers):
    reader = Reader(out)
    reader.expect(running_line(checks), "the run-start line")
    arrival = []
    for _ in range(checks):
        found = reader.match(STRESS_OUTCOME, "an outcome line")
        i = int(found.group(1)[-5:])
        if found.group(2) != expected_outcome(i):
            raise ReportError(f"check {i} reported {found.group(2)!r}, expected {expected_outcome(i)!r}")
        arrival.append(i)
    if sorted(arrival) != list(range(checks)):
        raise ReportError("the outcome lines do not name every check exactly once")
    if workers == 1 and arrival != list(range(checks)):
        raise ReportError("with one worker the outcome lines are not in table order")
    passed = [i for i in arrival if expected_outcome(i) == "ok"]
    failed = [i for i in arrival if expected_outcome(i) == "FAILED"]
    reader.block("successes", passed)
    reader.block("failures", failed)
    if reader.hints != (1 if failed else 0):
        raise ReportError(f"the stack-trace hint appeared {reader.hints} times")
    summary = reader.match(SUMMARY, "the summary line")
    counts = tuple(int(n) for n in summary.group(2, 3, 4, 5))
    ignored = checks - len(passed) - len(failed)
    if summary.group(1) != ("FAILED" if failed else "ok") or counts != (len(passed), len(failed), ignored, 0):
        raise ReportError(f"summary {summary.group(0)!r}, expected counts {len(passed), len(failed), ignored, 0}")
    if reader.at != len(out):
        raise ReportError(f"unexpected bytes after the summary {reader.where()}")
    return len(passed), len(failed), ignored


def main():
    parser = stress_options(timeout=600)
    parser.add_argument("--workers", type=int, required=True)
    options = parser.parse_args()
    started = time.monotonic()
    out, err, status = run([options.program, "--show-output", "--test-threads", str(options.workers)],
                           timeout=options.timeout)
    elapsed = time.monotonic() - started
    problems = []
    if err:
        problems.append(f"standard error is not empty:\n{text(err)[:4000]}")
    try:
        passed, failed, ignored = check_report(out.decode("utf-8"), options.checks, options.workers)
        if status != (101 if failed else 0):
            problems.append(f"exit status {status}")
    except (ReportError, UnicodeDecodeError) as error:
        problems.append(f"report: {error}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{options.checks} checks, {options.workers} workers: {passed} passed, {failed} failed, "
          f"{ignored} ignored, {len(out)} bytes of report in {elapsed:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
