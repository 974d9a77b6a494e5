# End-to-end cases of quorl_elf_selfcheck: the command line, selection, listing, the
# report layouts, colour, and I/O errors on standard output. See run_cases.py; the
# expected reports are in golden/selfcheck/.

from common import SELFCHECK_NAMES as NAMES, Golden

PROGRAM = "selfcheck"


def passes(report):
    """A run that ends with status 0 and writes golden/selfcheck/REPORT.stdout."""
    return dict(stdout=Golden(f"selfcheck/{report}.stdout"), status=0)


def shard(total, index):
    return {"TEST_TOTAL_SHARDS": str(total), "TEST_SHARD_INDEX": str(index)}


def error(message):
    return dict(stdout="", stderr=f"error: {message}\n", status=101)


ONE = ["--test-threads", "1"]
ALL = passes("all")  # the three checks in table order
NO_RUN = passes("none")
COLOURED = passes("colour")
LISTING = passes("list")
TERSE = passes("terse")
IO_FULL = dict(stdout="", stderr="error: io error when listing tests: No space left on device\n", status=101)
IO_PIPE = dict(stdout="", stderr="error: io error when listing tests: Broken pipe\n", status=101)

CASES = [
    # Running and selecting.
    dict(name="no arguments: every check, default worker count", args=[], unordered=True, **ALL),
    dict(name="one worker: table order", args=ONE, **ALL),
    dict(name="worker count from the environment", args=[], env={"QUORL_TEST_THREADS": "1"}, **ALL),
    dict(name="--test-threads=N form", args=["--test-threads=1"], **ALL),
    dict(name="--test-threads wins over an invalid environment setting", args=ONE,
         env={"QUORL_TEST_THREADS": "many"}, **ALL),
    dict(name="many workers", args=["--test-threads", "64"], unordered=True, **ALL),
    dict(name="filter in one name", args=["alignment"], **passes("alignment_only")),
    dict(name="several filters, options between them", args=["veldran", *ONE, "image_relative"],
         **passes("veldran_and_image_relative")),
    dict(name="--exact with part of a name selects nothing", args=["--exact", "section_alignment"], **NO_RUN),
    dict(name="--exact with a whole name", args=["--exact", NAMES[1]], **passes("image_relative_only")),
    dict(name="--skip that every name contains", args=["--skip", "tests::"], **NO_RUN),
    dict(name="--skip repeated, also as --skip=", args=["--skip", "veldran", "--skip=alignment", *ONE],
         **passes("image_relative_only")),
    dict(name="--skip with --exact needs the whole name", args=["--exact", "--skip", "relocation", *ONE],
         **ALL),
    dict(name="--ignored runs nothing: no check is ignored", args=["--ignored"], **NO_RUN),
    dict(name="--include-ignored", args=["--include-ignored", *ONE], **ALL),
    dict(name="-- ends the options", args=[*ONE, "--", "--list"], **NO_RUN),
    dict(name="a lone - is a filter", args=["-"], **NO_RUN),
    dict(name="--test", args=["--test", *ONE], **ALL),
    dict(name="--bench: there are no benchmarks", args=["--bench"], **NO_RUN),
    dict(name="--bench --test runs the checks", args=["--bench", "--test", *ONE], **ALL),
    dict(name="--no-capture", args=["--no-capture", *ONE], **ALL),
    dict(name="--nocapture, the older spelling", args=["--nocapture", *ONE], **ALL),
    dict(name="--logfile warns and runs", args=["--logfile", "/nonexistent/log", *ONE],
         stderr="warning: `--logfile` is deprecated\n", **ALL),
    dict(name="--show-output: successes block without captured output", args=["--show-output", *ONE],
         **passes("show_output")),
    # Layouts.
    dict(name="-q", args=["-q"], **TERSE),
    dict(name="--quiet", args=["--quiet", *ONE], **TERSE),
    dict(name="--format terse", args=["--format", "terse"], **TERSE),
    dict(name="--format pretty", args=["--format=pretty", *ONE], **ALL),
    dict(name="--color always", args=["--color", "always", *ONE], **COLOURED),
    dict(name="--color always, terse", args=["--color=always", "-q", "alignment"], **passes("colour_terse")),
    dict(name="colour on a terminal with capture", args=ONE, output="pty", **COLOURED),
    dict(name="colour on a terminal, capture setting 0 keeps capture", args=ONE, output="pty",
         env={"QUORL_TEST_NOCAPTURE": "0"}, **COLOURED),
    dict(name="no colour on a terminal without capture", args=["--no-capture", *ONE], output="pty", **ALL),
    dict(name="no colour on a terminal with the capture setting off", args=ONE, output="pty",
         env={"QUORL_TEST_NOCAPTURE": "1"}, **ALL),
    dict(name="--color never on a terminal", args=["--color", "never", *ONE], output="pty", **ALL),
    dict(name="no colour into a pipe", args=["--color", "auto", *ONE], **ALL),
    # Listing and help.
    dict(name="--list", args=["--list"], **LISTING),
    dict(name="--list with a filter", args=["--list", "alignment"], **passes("list_alignment")),
    dict(name="--list selecting nothing", args=["--list", "--exact", "tests"], stdout="0 tests, 0 benchmarks\n",
         status=0),
    dict(name="--list --bench", args=["--list", "--bench"], stdout="0 tests, 0 benchmarks\n", status=0),
    dict(name="--list, terse: the name lines only", args=["--list", "--format", "terse"], **passes("list_terse")),
    dict(name="--list ignores an invalid worker-count setting", args=["--list"], env={"QUORL_TEST_THREADS": "0"},
         **LISTING),
    dict(name="--help", args=["--help"], **passes("help")),
    dict(name="-h, even with a bad option value", args=["--color", "purple", "-h"], **passes("help")),
    # Command-line and setting errors.
    dict(name="--test-threads 0", args=["--test-threads", "0"], **error("argument for --test-threads must not be 0")),
    dict(name="--test-threads 00", args=["--test-threads=00"], **error("argument for --test-threads must not be 0")),
    dict(name="--test-threads not a number", args=["--test-threads", "two"],
         **error("argument for --test-threads must be a number > 0 (error: not a whole decimal number)")),
    dict(name="--test-threads negative", args=["--test-threads", "-1"],
         **error("argument for --test-threads must be a number > 0 (error: not a whole decimal number)")),
    dict(name="--test-threads empty", args=["--test-threads="],
         **error("argument for --test-threads must be a number > 0 (error: the value is empty)")),
    dict(name="--test-threads too large", args=["--test-threads", "99999999999999999999999"],
         **error("argument for --test-threads must be a number > 0 (error: the number is too large)")),
    dict(name="worker-count setting not a number", args=[], env={"QUORL_TEST_THREADS": "abc"},
         **error('the environment setting QUORL_TEST_THREADS is "abc", but it should be a positive integer')),
    dict(name="worker-count setting zero", args=[], env={"QUORL_TEST_THREADS": "0"},
         **error('the environment setting QUORL_TEST_THREADS is "0", but it should be a positive integer')),
    dict(name="worker-count setting empty", args=[], env={"QUORL_TEST_THREADS": ""},
         **error('the environment setting QUORL_TEST_THREADS is "", but it should be a positive integer')),
    dict(name="--color with a bad value", args=["--color", "purple"],
         **error("argument for --color must be auto, always, or never (was purple)")),
    dict(name="--format with a bad value", args=["--format=xml"],
         **error("argument for --format must be pretty, terse, json or junit (was xml)")),
    dict(name="--list has no junit form", args=["--list", "--format", "junit"],
         **error("--list cannot be combined with --format junit; use --format json for a machine-readable "
                 "listing")),
    dict(name="--ignored with --include-ignored", args=["--include-ignored", "--ignored"],
         **error("the options --include-ignored and --ignored are mutually exclusive")),
    dict(name="unknown option", args=["--frobnicate"], **error("unknown option --frobnicate (see --help)")),
    dict(name="unknown short option", args=["-x"], **error("unknown option -x (see --help)")),
    dict(name="unknown option with a value", args=["--frobnicate=yes"],
         **error("unknown option --frobnicate (see --help)")),
    dict(name="missing option argument", args=["alignment", "--skip"],
         **error("the option --skip needs an argument")),
    dict(name="a flag given a value", args=["--exact=yes"], **error("the option --exact takes no argument")),
    dict(name="a single-valued option given twice", args=["--color", "always", "--color", "never"],
         **error("the option --color was given more than once")),
    dict(name="option errors come before help", args=["--help", "--bogus"],
         **error("unknown option --bogus (see --help)")),
    # Sharding: the position in the selection (after the filters) modulo the total.
    dict(name="shard 1 of 3", args=[], env=shard(3, 1), **passes("image_relative_only")),
    dict(name="shard 0 of 1 is everything", args=ONE, env=shard(1, 0), **ALL),
    dict(name="shards split the filtered selection", args=["--skip", "veldran"], env=shard(2, 1),
         **passes("alignment_only")),
    dict(name="a shard beyond the selection runs nothing", args=["alignment"], env=shard(2, 1), **NO_RUN),
    dict(name="index with leading zeros", args=[], env=shard(3, "002"), **passes("alignment_only")),
    dict(name="the listing is sharded too", args=["--list"], env=shard(2, 0), **passes("list_shard_0_of_2")),
    dict(name="only the total set", args=[], env={"TEST_TOTAL_SHARDS": "2"},
         **error("the environment setting TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or "
                 "neither")),
    dict(name="only the index set", args=["--list"], env={"TEST_SHARD_INDEX": "0"},
         **error("the environment setting TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or "
                 "neither")),
    *[dict(name=f"total {total!r}", args=[], env=shard(total, 0),
           **error(f'the environment setting TEST_TOTAL_SHARDS is "{total}", but it should be a positive integer'))
      for total in ["0", "two", "", " 2", "+2", "99999999999999999999999"]],
    *[dict(name=f"index {index!r} of 2", args=[], env=shard(2, index),
           **error(f'the environment setting TEST_SHARD_INDEX is "{index}", but it should be a whole number below '
                   "TEST_TOTAL_SHARDS (2)"))
      for index in ["2", "7", "-1", "", "one"]],
    dict(name="shard status file in a missing directory", args=[],
         env={"TEST_SHARD_STATUS_FILE": "/nonexistent-dir/status"},
         **error('cannot touch the shard status file TEST_SHARD_STATUS_FILE "/nonexistent-dir/status": '
                 "No such file or directory")),
    dict(name="report file in a missing directory: nothing runs", args=[],
         env={"XML_OUTPUT_FILE": "/nonexistent-dir/report.xml"},
         **error('cannot write the JUnit report to XML_OUTPUT_FILE "/nonexistent-dir/report.xml": '
                 "No such file or directory")),
    dict(name="report file that is a directory", args=[], env={"XML_OUTPUT_FILE": "/"},
         **error('cannot write the JUnit report to XML_OUTPUT_FILE "/": Is a directory')),
    # I/O errors on standard output.
    dict(name="report on /dev/full", args=[], output="devfull", **IO_FULL),
    dict(name="listing on /dev/full", args=["--list"], output="devfull", **IO_FULL),
    dict(name="json report on /dev/full", args=["--format", "json"], output="devfull", **IO_FULL),
    dict(name="json listing on /dev/full", args=["--list", "--format", "json"], output="devfull", **IO_FULL),
    dict(name="junit report on /dev/full", args=["--format", "junit"], output="devfull", **IO_FULL),
    dict(name="json report into a closed pipe", args=["--format", "json"], output="closed-pipe", **IO_PIPE),
    dict(name="help on /dev/full", args=["--help"], output="devfull", **IO_FULL),
    dict(name="report into a closed pipe", args=[], output="closed-pipe", **IO_PIPE),
    dict(name="listing into a closed pipe", args=["--list"], output="closed-pipe", **IO_PIPE),
]
