"""What the end-to-end scripts share: the environment a program under test runs in,
running it and capturing what it wrote, the normalisation of the run time, comparing
texts, the golden files that hold expected texts, and what the scripts know of the
programs they run."""

import argparse
import difflib
import os
import pty
import re
import subprocess
import tty

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

# The settings of the test-runner protocol, which the harness reads beside its own QUORL_*
# ones: sharding, the shard status file, the JUnit report file and the premature-exit file.
RUNNER_SETTINGS = frozenset({"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE",
                             "TEST_PREMATURE_EXIT_FILE"})

# The summary line's run time and the checks' durations of --report-time, the parts of a
# report that change from run to run.
RUN_TIME = re.compile(r"finished in \d+\.\d\ds")
CHECK_DURATION = re.compile(r" <\d+\.\d{3}s>$", re.MULTILINE)

SELFCHECK_NAMES = [
    "tests::applies_veldran_fields",
    "tests::run_relocation_is_image_relative",
    "tests::section_alignment_uses_absolute_image_address",
]


def read_by_harness(name):
    return name.startswith("QUORL_") or name in RUNNER_SETTINGS


def environment(extra=None):
    """This process's environment less every setting the harness reads, plus `extra`: a
    program under test sees only the settings its case gives it, not the worker count of a
    developer's shell nor the sharding of the CTest run that runs the script."""
    env = {k: v for k, v in os.environ.items() if not read_by_harness(k)}
    env.update(extra or {})
    return env


def text(data):
    """Bytes a program wrote, as text; ill-formed UTF-8 shows as \\x escapes."""
    return data.decode("utf-8", "backslashreplace")


def normalise_time(report):
    report = CHECK_DURATION.sub(" <D.DDDs>", report)
    return RUN_TIME.sub("finished in <time>", report)


def _read_all(fd):
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the terminal's other side is closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def run(command, env=None, output="pipe", timeout=120):
    """(stdout bytes, stderr bytes, exit status) of one run of `command` in environment(env),
    with nothing on standard input and standard output going to `output`: "pipe" (captured),
    "pty" (a raw pseudo-terminal, captured), "devfull" or "closed-pipe" (a pipe whose reader
    is gone); standard error is captured."""
    env = environment(env)
    if output == "pty":
        controller, terminal = pty.openpty()
        tty.setraw(terminal)  # no line-ending translation: the program's bytes as written
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal, stderr=subprocess.PIPE, env=env)
        os.close(terminal)
        out = _read_all(controller)
        os.close(controller)
        err = process.stderr.read()
        process.stderr.close()
        return out, err, process.wait(timeout=timeout)
    if output == "devfull":
        with open("/dev/full", "wb") as full:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE, env=env,
                                  timeout=timeout)
        return b"", done.stderr, done.returncode
    if output == "closed-pipe":
        reader, writer = os.pipe()
        os.close(reader)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE, env=env,
                              timeout=timeout)
        os.close(writer)
        return b"", done.stderr, done.returncode
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=timeout)
    return done.stdout, done.stderr, done.returncode


def differences(label, expected, actual):
    """[] when the texts are equal, else one problem: a unified diff and both texts."""
    if expected == actual:
        return []
    diff = difflib.unified_diff(expected.splitlines(keepends=True), actual.splitlines(keepends=True),
                                f"expected {label}", f"actual {label}")
    return [f"--- {label} differs:\n" + "".join(diff) + f"\n(expected {expected!r})\n(actual   {actual!r})"]


class Golden:
    """An expected text kept in the file golden/PATH, byte for byte: UTF-8, line ends as
    they are, placeholders as the case table's runner defines them."""

    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return f"Golden({self.path!r})"

    def file(self, golden_dir=GOLDEN_DIR):
        return os.path.join(golden_dir, self.path)

    def read(self, golden_dir=GOLDEN_DIR):
        with open(self.file(golden_dir), encoding="utf-8", newline="") as golden:
            return golden.read()

    def write(self, content, golden_dir=GOLDEN_DIR):
        os.makedirs(os.path.dirname(self.file(golden_dir)), exist_ok=True)
        with open(self.file(golden_dir), "w", encoding="utf-8", newline="") as golden:
            golden.write(content)


def print_outcome(name, problems, detail=""):
    print(("FAIL " if problems else "ok   ") + name + detail)
    for problem in problems:
        print(problem)


# The stress program (tests/programs/stress_main.cpp).
STRESS_OUTCOME = re.compile(r"test (stress::check_\d{5}) \.\.\. (ok|FAILED|ignored(?:, not run under stress)?)\n")


def stress_options(timeout):
    """The command line of a script that runs the stress program: its path, its number of
    checks, and how long one run of it may take."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--checks", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=timeout)
    return parser


def running_line(count):
    """The first line of a pretty report, after an empty line."""
    return f"\nrunning {count} test{'' if count == 1 else 's'}\n"
