#!/usr/bin/env python3
"""Runs the harness's stress program (stress_main.cpp) with its report going somewhere
that fails while checks are running: a pipe whose reader goes away after the first 64 KiB,
a file that may not grow past 64 KiB, and standard output and standard error both on
/dev/full. Each run must end on its own within the timeout, with status 101 and, where
standard error can be written, exactly the io-error message; what reached the file must be
the start of a well-formed report.

Usage: output_fault_check.py --program PATH --checks N [--timeout SECONDS]
"""

import resource
import signal
import subprocess
import sys
import tempfile
import time

from common import STRESS_OUTCOME, environment, print_outcome, running_line, stress_options

LIMIT = 64 * 1024


def outcome_lines_only(text, checks):
    """Whether `text` is the run-start line and whole outcome lines, the last one maybe cut."""
    start = running_line(checks)
    if not text.startswith(start):
        return False
    lines = text[len(start):].split("\n")
    return all(STRESS_OUTCOME.fullmatch(line + "\n") for line in lines[:-1]) and len(lines[-1]) < 80


def reader_goes_away(program, checks, workers, timeout):
    process = subprocess.Popen([program, "--test-threads", str(workers)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
    head = process.stdout.read(LIMIT)
    process.stdout.close()
    try:
        err = process.communicate(timeout=timeout)[1]
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return ["did not end after its reader went away"]
    problems = []
    if not outcome_lines_only(head.decode(), checks):
        problems.append(f"the first {len(head)} bytes are not the start of the report")
    if process.returncode != 101:
        problems.append(f"exit status {process.returncode}")
    if err != b"error: io error when listing tests: Broken pipe\n":
        problems.append(f"standard error {err[:2000]!r}")
    return problems


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def file_stops_growing(program, checks, workers, timeout):
    with tempfile.TemporaryFile() as report:
        try:
            done = subprocess.run([program, "--test-threads", str(workers)], stdin=subprocess.DEVNULL,
                                  stdout=report, stderr=subprocess.PIPE, env=environment(),
                                  preexec_fn=limit_file_size, timeout=timeout)
        except subprocess.TimeoutExpired:
            return ["did not end when its report could grow no further"]
        report.seek(0)
        written = report.read()
    problems = []
    if len(written) > LIMIT or not outcome_lines_only(written.decode(), checks):
        problems.append(f"the {len(written)} bytes written are not the start of the report")
    if done.returncode != 101:
        problems.append(f"exit status {done.returncode}")
    if done.stderr != b"error: io error when listing tests: File too large\n":
        problems.append(f"standard error {done.stderr[:2000]!r}")
    return problems


def nowhere_to_write(program, checks, workers, timeout):
    with open("/dev/full", "wb") as full:
        try:
            done = subprocess.run([program, "--test-threads", str(workers)], stdin=subprocess.DEVNULL,
                                  stdout=full, stderr=full, env=environment(), timeout=timeout)
        except subprocess.TimeoutExpired:
            return ["did not end with both standard streams on /dev/full"]
    return [] if done.returncode == 101 else [f"exit status {done.returncode}"]


CASES = [
    ("reader goes away, 1 worker", reader_goes_away, 1),
    ("reader goes away, 64 workers", reader_goes_away, 64),
    ("file size limit, 2 workers", file_stops_growing, 2),
    ("file size limit, 64 workers", file_stops_growing, 64),
    ("standard output and error on /dev/full, 64 workers", nowhere_to_write, 64),
]


def main():
    options = stress_options(timeout=120).parse_args()
    failed = 0
    for name, case, workers in CASES:
        started = time.monotonic()
        problems = case(options.program, options.checks, workers, options.timeout)
        print_outcome(name, [f"    {problem}" for problem in problems], f" ({time.monotonic() - started:.2f} s)")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
