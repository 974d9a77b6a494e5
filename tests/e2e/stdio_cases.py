# End-to-end cases of the stdio fixture (tests/programs/stdio_fixture_main.cpp): the stdio
# idioms that act on the whole process, under capture, and calls of test_main_static while
# a run is in progress. One worker keeps the order fixed. What a reopened or unsynchronised
# stream writes afterwards is no longer captured and shows where the system puts it; the
# report itself always reaches the real standard output. See run_cases.py; the expected
# reports are in golden/stdio/.

from common import Golden

PROGRAM = "stdio"
ONE = ["--test-threads", "1"]


def report(name, status=101, **extra):
    """A run that ends with `status` and writes golden/stdio/NAME.stdout."""
    return dict(stdout=Golden(f"stdio/{name}.stdout"), status=status, **extra)


CASES = [
    dict(name="fileno, isatty and dup answer for descriptor 1 (pipe)", args=[*ONE, "--show-output", "descriptors::"],
         **report("descriptors_pipe", status=0)),
    dict(name="fileno, isatty and dup answer for descriptor 1 (terminal)",
         args=[*ONE, "--show-output", "descriptors::"], output="pty", **report("descriptors_terminal", status=0)),
    dict(name="freopen of stdout, then dup2 back", args=[*ONE, "reopen::and_restore", "reopen::then"],
         **report("reopen_and_restore")),
    dict(name="freopen of stdout to /dev/null for the rest of the run", args=[*ONE, "reopen::stdout", "reopen::then"],
         **report("reopen_stdout")),
    dict(name="freopen of stderr to /dev/null for the rest of the run", args=[*ONE, "reopen::stderr", "reopen::then"],
         **report("reopen_stderr")),
    dict(name="sync_with_stdio(false) in a check loses no later std::cout output", args=[*ONE, "sync::"],
         **report("sync_with_stdio", status=0)),
    dict(name="test_main_static called from a check fails that check", args=[*ONE, "nested::"],
         **report("nested_call")),
    dict(name="test_main_static called from another thread during a run", args=[*ONE, "concurrent::"],
         env={"STDIO_FIXTURE_CONCURRENT_CALL": "1"},
         stderr="error: test_main_static was called while another call of it is still running; call it once, "
                "from the main thread\n",
         **report("concurrent_call")),
]
