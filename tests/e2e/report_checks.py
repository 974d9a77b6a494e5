#!/usr/bin/env python3
"""End-to-end checks of the machine-readable reports, of sharding and of the run controls.
Runs the built programs, reads their JSON Lines with Python's json module and their JUnit
documents with xmllint (validated against junit.xsd, the rules of the strict schema CI
importers use) and ElementTree (content), and compares the fields that matter: counts,
names, outcomes, messages, failure types, outputs and name spans. Then runs each program
as four shards and checks that every check ran exactly once across them, and checks the
properties of --shuffle, --fail-fast and --report-time that hold for any seed and any
worker count (the fixed orders and reports are golden files of run_controls_cases.py).

Usage: report_checks.py --source-dir DIR --xmllint PATH --selfcheck PROGRAM --fixture PROGRAM
                        --report-fixture PROGRAM --run-fixture PROGRAM
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from common import SELFCHECK_NAMES, run, text

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "junit.xsd")

# The fixture's checks in table order, with the outcome each has in a default run.
FIXTURE_OUTCOMES = {
    "fixture::passes_with_output": "ok",
    "fixture::fails_equality": "failed",
    "fixture::fails_must_succeed": "failed",
    "fixture::throws_std_exception": "failed",
    "fixture::throws_non_standard": "failed",
    "fixture::spawns_printing_thread": "ok",
    "fixture::spawned_thread_fails": "failed",
    "fixture::prints_invalid_utf8": "ok",
    "fixture::ignored_with_reason": "ignored",
    "fixture::ignored_without_reason": "ignored",
    "fixture::expected_any_failure": "ok",
    "fixture::expected_message_found": "ok",
    "fixture::expected_message_missing": "failed",
    "fixture::expected_failure_but_passes": "failed",
}
# The type of <failure> of each failed fixture check.
FIXTURE_FAILURE_TYPES = {
    "fixture::fails_equality": "assertion",
    "fixture::fails_must_succeed": "must-succeed",
    "fixture::throws_std_exception": "exception",
    "fixture::throws_non_standard": "exception",
    "fixture::spawned_thread_fails": "assertion",
    "fixture::expected_message_missing": "expected-failure-not-met",
    "fixture::expected_failure_but_passes": "expected-failure-not-met",
}
SECONDS = re.compile(r"^\d+\.\d{6}$")  # json
JUNIT_SECONDS = re.compile(r"^\d+\.\d{3}$")


class Checker:
    def __init__(self, options):
        self.options = options
        self.problems = []
        self.case = ""

    def expect(self, condition, message):
        if not condition:
            self.problems.append(f"{self.case}: {message}")
        return condition

    def equal(self, actual, expected, what):
        return self.expect(actual == expected, f"{what}: {actual!r}, expected {expected!r}")

    def run(self, program, args, env=None):
        out, err, status = run([program, *args], env)
        return out, text(err), status

    def report(self, case, program, args, status):
        """Standard output of a run that is the case `case`, which must end with `status` and
        write nothing on standard error."""
        self.case = case
        out, err, actual_status = self.run(program, args)
        self.equal((actual_status, err), (status, ""), "status and standard error")
        return out

    def json_lines(self, out):
        """The objects of a JSON Lines text; every line must be one strict RFC 8259 object."""
        self.expect(out == b"" or out.endswith(b"\n"), "output does not end with a line feed")
        objects = []
        for raw in out.split(b"\n")[:-1]:
            self.expect(all(byte >= 0x20 for byte in raw), f"raw control character in {raw!r}")
            try:
                value = json.loads(raw.decode("utf-8", "strict"))
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                self.expect(False, f"not a JSON line ({error}): {raw!r}")
                continue
            self.expect(isinstance(value, dict), f"not an object: {raw!r}")
            objects.append(value)
        return objects

    def junit(self, document):
        """The root of a JUnit document that xmllint accepts and junit.xsd validates, or None."""
        lint = subprocess.run([self.options.xmllint, "--noout", "--schema", SCHEMA, "-"], input=document,
                              capture_output=True)
        if not self.expect(lint.returncode == 0, f"xmllint: {lint.stderr.decode(errors='replace')}"):
            return None
        root = ElementTree.fromstring(document)
        self.equal(root.tag, "testsuites", "root element")
        suites = root.findall("testsuite")
        self.equal(len(suites), 1, "number of <testsuite> elements")
        for element in (root, suites[0]):
            self.expect(JUNIT_SECONDS.match(element.get("time", "")),
                        f"time of <{element.tag}>: {element.get('time')!r}")
        self.equal(root.get("skipped"), None, "skipped attribute of <testsuites>")
        return root

    def events(self, objects, event):
        return [o for o in objects if o.get("event") == event]

    def finished_by_name(self, objects):
        finished = {}
        for o in self.events(objects, "check_finished"):
            self.expect(o["name"] not in finished, f"{o['name']} finished twice")
            self.expect(isinstance(o["duration"], float) and o["duration"] >= 0, f"duration {o['duration']!r}")
            finished[o["name"]] = o
        return finished

    def suite_counts(self, root):
        """The counts of the <testsuite>; <testsuites> has the same but `skipped`."""
        suite = root.find("testsuite")
        counts = {key: int(suite.get(key)) for key in ("tests", "failures", "errors", "skipped")}
        self.equal({key: int(root.get(key)) for key in ("tests", "failures", "errors")},
                   {key: counts[key] for key in ("tests", "failures", "errors")}, "counts of <testsuites>")
        return counts

    def test_cases(self, root):
        return [(case.get("classname"), case.get("name"), case) for case in root.iter("testcase")]


def check_selfcheck_json(c):
    out = c.report("selfcheck --format json", c.options.selfcheck, ["--format", "json"], 0)
    objects = c.json_lines(out)
    c.equal(objects[0], {"event": "suite_started", "selected": 3, "filtered_out": 0}, "first line")
    c.equal(sorted(o["name"] for o in c.events(objects, "check_started")), SELFCHECK_NAMES, "started checks")
    finished = c.finished_by_name(objects)
    c.equal(sorted(finished), SELFCHECK_NAMES, "finished checks")
    for name, o in finished.items():
        c.equal(sorted(o), ["duration", "event", "name", "outcome"], f"fields of {name}")
        c.equal(o["outcome"], "ok", f"outcome of {name}")
    last = dict(objects[-1])
    c.expect(isinstance(last.pop("duration"), float), "suite duration is a number")
    c.equal(last, {"event": "suite_finished", "outcome": "ok", "passed": 3, "failed": 0, "ignored": 0,
                   "measured": 0, "filtered_out": 0}, "last line")
    c.equal(len(objects), 8, "number of lines")


def check_spans(c, listed, prefix, definition):
    """Each listed check's span covers its name, less `prefix`, on a line that begins with
    `definition`."""
    for o in listed:
        with open(os.path.join(c.options.source_dir, o["source_file"]), encoding="utf-8") as source:
            lines = source.read().split("\n")
        c.equal(o["start_line"], o["end_line"], f"one-line span of {o['name']}")
        line = lines[o["start_line"] - 1]
        c.equal(line[o["start_column"] - 1:o["end_column"] - 1], o["name"].removeprefix(prefix),
                f"text at the span of {o['name']}")
        c.expect(line.startswith(definition), f"the span of {o['name']} is not at its definition: {line!r}")


def check_selfcheck_listing(c):
    out = c.report("selfcheck --list --format json", c.options.selfcheck, ["--list", "--format", "json"], 0)
    listed = c.json_lines(out)
    c.equal([o["name"] for o in listed], SELFCHECK_NAMES, "names in table order")
    for o in listed:
        c.equal((o["kind"], o["ignored"], o["source_file"]), ("test", False, "src/selfcheck/checks.cpp"),
                f"kind, ignored and source of {o['name']}")
    check_spans(c, listed, "tests::", "void ")
    out, _, status = c.run(c.options.selfcheck, ["--list", "--format", "json", "alignment"])
    c.equal((status, [o["name"] for o in c.json_lines(out)]), (0, SELFCHECK_NAMES[2:]), "filtered listing")


def check_selfcheck_junit(c):
    out = c.report("selfcheck --format junit", c.options.selfcheck, ["--format", "junit"], 0)
    root = c.junit(out)
    if root is None:
        return
    c.equal(c.suite_counts(root), {"tests": 3, "failures": 0, "errors": 0, "skipped": 0}, "counts")
    c.equal(root.find("testsuite").get("name"), "quorl_elf_selfcheck", "suite name")
    cases = c.test_cases(root)
    c.equal([(k, n) for k, n, _ in cases], [("tests", n.removeprefix("tests::")) for n in SELFCHECK_NAMES],
            "test cases in table order")
    c.equal([len(list(case)) for _, _, case in cases], [0, 0, 0], "children of passed test cases")


def check_fixture_listing(c):
    """The fixture's checks are registered by QUORL_TEST_CHECK: the spans the macro gives."""
    out = c.report("fixture --list --format json", c.options.fixture, ["--list", "--format", "json"], 0)
    listed = c.json_lines(out)
    c.equal([o["name"] for o in listed], list(FIXTURE_OUTCOMES), "names in definition order")
    c.equal({o["source_file"] for o in listed}, {"tests/programs/fixture_main.cpp"}, "source file")
    check_spans(c, listed, "fixture::", "QUORL_TEST_CHECK(")


def check_fixture_json(c):
    out = c.report("fixture --format json --show-output", c.options.fixture,
                   ["--format", "json", "--show-output", "--test-threads", "3"], 101)
    objects = c.json_lines(out)
    finished = c.finished_by_name(objects)
    c.equal({n: o["outcome"] for n, o in finished.items()}, FIXTURE_OUTCOMES, "outcomes")
    c.equal(finished["fixture::ignored_with_reason"].get("ignore_message"), "needs a network", "ignore message")
    c.expect("ignore_message" not in finished["fixture::ignored_without_reason"], "ignore message without reason")
    for name, o in finished.items():
        c.equal("message" in o, o["outcome"] == "failed", f"message of {name}")
        c.equal("output" in o, o["outcome"] != "ignored", f"output of {name} with --show-output")
    equality = finished["fixture::fails_equality"]
    c.equal(equality["message"], "assertion `left == right` failed\n  left: -5\n right: 3", "equality message")
    c.expect(equality["output"].startswith("before the assertion\n\nthread 'fixture::fails_equality' ("),
             f"equality output {equality['output']!r}")
    c.equal(finished["fixture::prints_invalid_utf8"]["output"], "bad \ufffd bytes \ufffd end \u00e9\n",
            "invalid UTF-8 replaced")
    c.equal(finished["fixture::expected_failure_but_passes"]["message"],
            "the check was expected to fail, but it passed", "message of an expected failure that passed")
    c.equal(finished["fixture::spawns_printing_thread"]["output"],
            "parent before\nspawned thread says 7\nparent after\n", "output of a spawned thread")
    c.equal(objects[-1]["event"], "suite_finished", "last event")
    c.equal({k: objects[-1][k] for k in ("outcome", "passed", "failed", "ignored", "filtered_out")},
            {"outcome": "failed", "passed": 5, "failed": 7, "ignored": 2, "filtered_out": 0}, "summary")

    c.case = "fixture --format json"
    out, _, _ = c.run(c.options.fixture, ["--format", "json"])
    for name, o in c.finished_by_name(c.json_lines(out)).items():
        c.equal("output" in o, o["outcome"] == "failed", f"output of {name} without --show-output")


def check_fixture_junit(c):
    out = c.report("fixture --format junit", c.options.fixture, ["--format", "junit", "--test-threads", "4"], 101)
    root = c.junit(out)
    if root is None:
        return
    c.equal(c.suite_counts(root), {"tests": 14, "failures": 7, "errors": 0, "skipped": 2}, "counts")
    cases = c.test_cases(root)
    c.equal([f"{k}::{n}" for k, n, _ in cases], list(FIXTURE_OUTCOMES), "test cases in table order")
    for (classname, name, case), outcome in zip(cases, FIXTURE_OUTCOMES.values()):
        c.equal(case.find("failure") is not None, outcome == "failed", f"<failure> of {name}")
        c.equal(case.find("skipped") is not None, outcome == "ignored", f"<skipped> of {name}")
        c.equal(case.find("system-out") is not None, outcome == "failed", f"<system-out> of {name}")
        c.expect(JUNIT_SECONDS.match(case.get("time")), f"time of {name}: {case.get('time')!r}")
        c.equal(sorted(case.attrib), ["classname", "name", "time"], f"attributes of the <testcase> of {name}")
    c.equal({f"{k}::{n}": case.find("failure").get("type") for k, n, case in cases if case.find("failure") is not None},
            FIXTURE_FAILURE_TYPES, "failure types")
    by_name = {n: case for _, n, case in cases}
    failure = by_name["fails_equality"].find("failure")
    c.equal(failure.get("message"), "assertion `left == right` failed | left: -5 | right: 3",
            "failure message attribute: every line")
    c.equal(failure.text, "assertion `left == right` failed\n  left: -5\n right: 3", "failure text")
    c.expect("fixture_main.cpp:" in by_name["fails_equality"].find("system-out").text, "failure location")
    c.equal(by_name["ignored_with_reason"].find("skipped").get("message"), "needs a network", "skip message")
    c.equal(by_name["ignored_without_reason"].find("skipped").get("message"), None, "skip without message")


# The report fixture's names and texts as each layout must carry them: JSON keeps every
# character (escaped) and replaces only ill-formed UTF-8; XML also replaces the
# characters XML 1.0 forbids.
MARKUP = "markup::<a href=\"x\">&'</a>::prints"
CONTROLS_JSON = "controls::tab\there::bell\a::bad\ufffd::nonchar\ufffe::prints"
CONTROLS_XML_CLASS = "controls::tab\there::bell\ufffd::bad\ufffd::nonchar\ufffd"
MARKUP_OUTPUT = "<tag attr=\"v\">&amp; ]]> 'single' \"double\"</tag>\ntab\there, carriage\rreturn\n"
CONTROLS_OUTPUT_JSON = "nul\0bell\a esc\x1b[31m del\x7f end\nnonchar \ufffe bad \ufffd\ufffd astral \U0001F600\n"
CONTROLS_OUTPUT_XML = ("nul\ufffdbell\ufffd esc\ufffd[31m del\x7f end\n"
                       "nonchar \ufffd bad \ufffd\ufffd astral \U0001F600\n")
FAILURE_JSON = "expected <b> & \"q\" 'a' ]]>\nsecond\x01line \ufffd"
FAILURE_XML = "expected <b> & \"q\" 'a' ]]>\nsecond\ufffdline \ufffd"
NO_NAMESPACE = "no_namespace_\U0001F600"


def check_escaping(c):
    c.case = "report fixture --format json"
    out, err, status = c.run(c.options.report_fixture, ["--format", "json", "--show-output", "--include-ignored"])
    c.equal(status, 101, "status")
    finished = c.finished_by_name(c.json_lines(out))
    c.equal(sorted(finished), sorted([MARKUP, CONTROLS_JSON, "markup::fails", NO_NAMESPACE, "markup::ignored"]),
            "names")
    c.equal(finished.get(MARKUP, {}).get("output"), MARKUP_OUTPUT, "markup output")
    c.equal(finished.get(CONTROLS_JSON, {}).get("output"), CONTROLS_OUTPUT_JSON, "control output")
    c.equal(finished.get("markup::fails", {}).get("message"), FAILURE_JSON, "failure message")
    out, _, _ = c.run(c.options.report_fixture, ["--format", "json", "--list"])
    listed = {o["name"]: o for o in c.json_lines(out)}
    c.equal(listed.get("markup::ignored", {}).get("ignore_message"), "needs <network> & \"luck\"\n\x02",
            "ignore message in the listing")

    c.case = "report fixture --format junit"
    out, err, status = c.run(c.options.report_fixture, ["--format", "junit", "--show-output"])
    c.equal(status, 101, "status")
    root = c.junit(out)
    if root is None:
        return
    cases = {(k, n): case for k, n, case in c.test_cases(root)}
    c.equal(sorted(cases), sorted([("markup::<a href=\"x\">&'</a>", "prints"), (CONTROLS_XML_CLASS, "prints"),
                                   ("markup", "fails"), ("quorl_test_report_fixture", NO_NAMESPACE),
                                   ("markup", "ignored")]), "classnames and names")
    system_out = {key: case.findtext("system-out") for key, case in cases.items()}
    c.equal(system_out.get(("markup::<a href=\"x\">&'</a>", "prints")), MARKUP_OUTPUT, "markup output")
    c.equal(system_out.get((CONTROLS_XML_CLASS, "prints")), CONTROLS_OUTPUT_XML, "control output")
    failure = cases.get(("markup", "fails"), ElementTree.Element("none")).find("failure")
    if c.expect(failure is not None, "failure element"):
        c.equal(failure.get("message"), " | ".join(FAILURE_XML.split("\n")), "failure message attribute")
        c.equal(failure.text, FAILURE_XML, "failure text")
    skipped = cases.get(("markup", "ignored"), ElementTree.Element("none")).find("skipped")
    if c.expect(skipped is not None, "skipped element"):
        c.equal(skipped.get("message"), "needs <network> & \"luck\"\n\ufffd", "skip message keeps its line feed")


def check_shards(c, program, names, extra_args):
    """Four shards: each check runs in exactly one; each shard touches the status file and
    writes its JUnit file, which names the same checks as its JSON report."""
    ran = []
    with tempfile.TemporaryDirectory() as scratch:
        for index in range(4):
            c.case = f"{os.path.basename(program)} shard {index} of 4"
            status_file = os.path.join(scratch, f"status{index}")
            xml_file = os.path.join(scratch, f"shard{index}.xml")
            with open(xml_file, "w", encoding="utf-8") as stale:
                stale.write("stale content that the report replaces")
            out, err, status = c.run(program, ["--format", "json", *extra_args], {
                "TEST_TOTAL_SHARDS": "4", "TEST_SHARD_INDEX": str(index),
                "TEST_SHARD_STATUS_FILE": status_file, "XML_OUTPUT_FILE": xml_file})
            objects = c.json_lines(out)
            finished = c.finished_by_name(objects)
            expected = [n for position, n in enumerate(names) if position % 4 == index]
            c.equal(sorted(finished), sorted(expected), "checks of the shard")
            c.equal(objects[0].get("selected"), len(expected), "selected")
            c.equal(objects[-1].get("filtered_out"), len(names) - len(expected), "filtered out")
            failed = any(o["outcome"] == "failed" for o in finished.values())
            if "--shuffle" in extra_args:
                c.expect(SEED_LINE.match(err), f"seed line {err!r}")
                err = ""
            c.equal((status, err), (101 if failed else 0, ""), "status and standard error")
            c.expect(os.path.exists(status_file), "shard status file not touched")
            with open(xml_file, "rb") as document:
                root = c.junit(document.read())
            if root is not None:
                c.equal([f"{k}::{n}" for k, n, _ in c.test_cases(root)], expected, "JUnit file of the shard")
            ran.extend(finished)
        c.case = f"{os.path.basename(program)} in four shards"
        c.equal(sorted(ran), sorted(names), "every check exactly once")

ORDER_NAMES = [f"order::c{i}" for i in range(10)]
STOP_NAMES = ["stop::a_sleeps", "stop::b_fails_as_expected", "stop::c_fails", "stop::d_ignored", "stop::e_sleeps",
              "stop::f_sleeps", "stop::g_sleeps", "stop::h_passes"]
SEED_LINE = re.compile(r"^shuffle seed: (\d+)\n$")


def started_order(c, args, env=None):
    """(names in the order their checks started, standard error) of a json run of the run
    fixture's order:: checks with one worker and `args`."""
    out, err, status = c.run(c.options.run_fixture, ["--format", "json", "--test-threads", "1", *args, "order::"],
                             env)
    c.equal(status, 0, f"status of {args}")
    objects = c.json_lines(out)
    started = [o["name"] for o in c.events(objects, "check_started")]
    c.equal(sorted(started), ORDER_NAMES, f"every check starts once with {args}")
    c.equal([o["name"] for o in c.events(objects, "check_finished")], started, f"one worker ends them in order")
    return started, err, objects


def check_shuffle(c):
    c.case = "--shuffle-seed"
    first, err, objects = started_order(c, ["--shuffle-seed", "7"])
    c.equal(err, "shuffle seed: 7\n", "seed line")
    c.equal(objects[0].get("shuffle_seed"), 7, "seed in suite_started")
    c.equal(started_order(c, ["--shuffle-seed", "7"])[0], first, "the same seed gives the same order")
    c.expect(started_order(c, ["--shuffle-seed", "8"])[0] != first, "another seed gives another order")
    c.expect(first != ORDER_NAMES, "the order of seed 7 is not table order")
    c.equal(started_order(c, [])[0], ORDER_NAMES, "without --shuffle, table order")

    c.case = "--shuffle without a seed"
    chosen, err, objects = started_order(c, ["--shuffle"])
    match = SEED_LINE.match(err)
    if c.expect(match, f"standard error {err!r} names the seed"):
        seed = int(match.group(1))
        c.equal(objects[0].get("shuffle_seed"), seed, "the seed in suite_started")
        c.equal(started_order(c, ["--shuffle-seed", str(seed)])[0], chosen, "the printed seed repeats the order")
        c.equal(started_order(c, [], {"QUORL_TEST_SHUFFLE_SEED": str(seed)})[0], chosen,
                "so does QUORL_TEST_SHUFFLE_SEED")
    seeds = {SEED_LINE.match(started_order(c, ["--shuffle"])[1]) for _ in range(2)}
    c.equal(len({m.group(1) for m in seeds if m}), 2, "each run chooses a seed of its own")

    c.case = "--shuffle --format junit"
    out, err, status = c.run(c.options.run_fixture, ["--format", "junit", "--shuffle-seed", "7", "order::"])
    c.equal((status, err), (0, "shuffle seed: 7\n"), "status and standard error")
    root = c.junit(out)
    if root is not None:
        c.equal([f"{k}::{n}" for k, n, _ in c.test_cases(root)], ORDER_NAMES, "test cases in table order")
        c.equal([(p.get("name"), p.get("value")) for p in root.iter("property")], [("shuffle_seed", "7")],
                "the seed as a property")


def check_fail_fast(c):
    for workers in ("1", "4"):
        c.case = f"--fail-fast with {workers} workers"
        out, err, status = c.run(c.options.run_fixture,
                                 ["--format", "json", "--fail-fast", "--test-threads", workers, "stop::"])
        c.equal((status, err), (101, ""), "status and standard error")
        objects = c.json_lines(out)
        finished = c.finished_by_name(objects)
        c.equal(sorted(finished), STOP_NAMES, "every selected check has an outcome")
        events = [(o["event"], o.get("name"), o.get("outcome")) for o in objects]
        failure = events.index(("check_finished", "stop::c_fails", "failed"))
        c.equal([e for e in events[failure:] if e[0] == "check_started"], [], "no check starts after the failure")
        started = {name for event, name, _ in events if event == "check_started"}
        if workers != "1":
            c.expect(events.index(("check_finished", "stop::a_sleeps", "ok")) > failure,
                     "a check already running is reported after the failure")
        for name, o in finished.items():
            expected = ("ok", "failed") if name in started else ("ignored",) if name == "stop::d_ignored" else (
                "not_run",)
            c.expect(o["outcome"] in expected, f"outcome of {name}: {o['outcome']}, expected one of {expected}")
            c.equal("message" in o or "output" in o, o["outcome"] == "failed", f"message and output of {name}")
        c.equal(finished["stop::b_fails_as_expected"]["outcome"], "ok", "an expected failure does not stop")
        # The sleeping checks hold every worker until the failure is in: the last two never start.
        c.expect({"stop::g_sleeps", "stop::h_passes"}.isdisjoint(started), f"started: {sorted(started)}")
        not_run = sum(o["outcome"] == "not_run" for o in finished.values())
        c.equal(objects[-1].get("not_run"), not_run, "not_run in suite_finished")
        c.equal(objects[-1].get("failed"), 1, "failed in suite_finished")

        # The other layouts of such a run; which checks start may differ from run to run.
        out, err, status = c.run(c.options.run_fixture, ["--fail-fast", "--test-threads", workers, "stop::"])
        report = text(out)
        c.equal(status, 101, "status of the pretty report")
        reported = len(re.findall(r"^test stop::\w+ \.\.\. ", report, re.MULTILINE))
        count = len(STOP_NAMES) - reported
        line = f"{count} check{'s were' if count != 1 else ' was'} not run because of --fail-fast\n\n"
        c.expect(count >= 2 and re.search(r"\ntest result: FAILED\. .*s\n" + re.escape(line) + "$", report),
                 f"the not-run line follows the summary: {report[-200:]!r}")

        out, err, status = c.run(c.options.run_fixture,
                                 ["--format", "junit", "--fail-fast", "--test-threads", workers, "stop::"])
        root = c.junit(out)
        if root is not None:
            names = [f"{k}::{n}" for k, n, _ in c.test_cases(root)]
            c.equal(names, [n for n in STOP_NAMES if n in names], "test cases in table order")
            c.expect(set(STOP_NAMES[:4]) <= set(names) and {"stop::g_sleeps", "stop::h_passes"}.isdisjoint(names),
                     f"the checks not run are absent from JUnit: {names}")
            c.equal(c.suite_counts(root)["tests"], len(names), "tests")


DURATION = re.compile(r" <\d+\.\d{3}s>$")


def check_report_time(c):
    for args, shown in ((["--report-time"], True), ([], False)):
        c.case = f"durations with {args}"
        out, err, status = c.run(c.options.run_fixture, [*args, "--test-threads", "2", "stop::", "--skip", "sleeps"])
        lines = [line for line in text(out).split("\n") if line.startswith("test stop::")]
        c.equal(len(lines), 4, "outcome lines")
        for line in lines:
            ran = " ... ignored" not in line
            c.equal(bool(DURATION.search(line)), shown and ran, f"duration in {line!r}")
        out, _, _ = c.run(c.options.run_fixture, [*args, "-q", "--test-threads", "1", "stop::", "--skip", "sleeps"])
        c.equal(text(out).split("\n")[2], ".Fi.", "the terse layout is unchanged")


def check_classnames(c):
    c.case = "JUnit class names"
    out, err, status = c.run(c.options.run_fixture, ["--format", "junit", "repr"])
    root = c.junit(out)
    if root is not None:
        c.equal([(k, n) for k, n, _ in c.test_cases(root)],
                [("repr", "test<std::vector<int>>"), ("repr::outer<a::b>", "inner"),
                 ("quorl_test_run_fixture", "repr<a::b>")], "classname up to the last :: outside <>")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--source-dir", "--xmllint", "--selfcheck", "--fixture", "--report-fixture", "--run-fixture"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    if not os.path.exists(options.xmllint):
        print(f"xmllint not found ({options.xmllint}); install libxml2-utils")
        return 1
    c = Checker(options)
    check_selfcheck_json(c)
    check_selfcheck_listing(c)
    check_selfcheck_junit(c)
    check_fixture_listing(c)
    check_fixture_json(c)
    check_fixture_junit(c)
    check_escaping(c)
    check_shards(c, options.selfcheck, SELFCHECK_NAMES, [])
    check_shards(c, options.fixture, list(FIXTURE_OUTCOMES), ["--test-threads", "2"])
    # Each shard shuffles with a seed of its own: the shards still split the selection.
    check_shards(c, options.fixture, list(FIXTURE_OUTCOMES), ["--test-threads", "2", "--shuffle"])
    check_shuffle(c)
    check_fail_fast(c)
    check_report_time(c)
    check_classnames(c)
    for problem in c.problems:
        print("FAIL " + problem)
    print(f"{len(c.problems)} problems")
    return 1 if c.problems else 0


if __name__ == "__main__":
    sys.exit(main())
