#!/usr/bin/env python3
"""Rewrites the golden files of the end-to-end tests (tests/e2e/golden/) from a run of the
built programs, for review with git diff:

    cmake --build --preset dev      # the programs as they are now
    tools/approve.py                # or tools/approve.py BUILD_DIR (default build/dev)
    git diff tests/e2e/golden       # keep what is meant, git checkout the rest

It runs the end-to-end tests of that build that run_cases.py runs, with the arguments
CTest gives them, and writes for every case whose expected output is a golden file what
the program wrote, normalised as the test compares it: the run time as <time>, the
program path as {prog}, failure locations as {at:TAG}. On a tree whose tests pass it
changes nothing. It reports, and leaves alone, a golden file that cases sharing it wrote
differently; it reports a status that differs from the case table (edit the table by
hand) and golden files that no case names. --check writes nothing and fails where a
golden file would change: the test e2e.approve runs it.
"""

import argparse
import json
import os
import subprocess
import sys

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

from common import GOLDEN_DIR, Golden
from run_cases import (Placeholders, case_source, load_cases, parse_options, run_case, sort_outcome_lines,
                       step_locations)


def run_cases_commands(build_dir, ctest):
    """The arguments of run_cases.py in each test of the build that runs it."""
    if not os.path.isfile(os.path.join(build_dir, "CTestTestfile.cmake")):
        sys.exit(f"{build_dir} is not a configured build with tests: configure and build it first")
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"], capture_output=True)
    if listing.returncode != 0:
        sys.exit(f"cannot list the tests of {build_dir}: {listing.stderr.decode(errors='replace').strip()}")
    commands = []
    for test in json.loads(listing.stdout)["tests"]:
        command = test.get("command", [])
        scripts = [i for i, word in enumerate(command) if os.path.basename(word) == "run_cases.py"]
        if scripts:
            commands.append((test["name"], command[scripts[0] + 1:]))
    return commands


def outputs(build_dir, ctest):
    """({golden path: [(case name, text, unordered)]}, [problems]) from a run of every case
    that names a golden file; the texts with placeholders put back."""
    written, problems = {}, []
    for test, arguments in run_cases_commands(build_dir, ctest):
        options = parse_options(arguments)
        if os.path.realpath(options.source_dir) != os.path.realpath(SOURCE_DIR):
            sys.exit(f"{build_dir} is a build of {options.source_dir}, not of {SOURCE_DIR}")
        fixture_source = case_source(options.cases)
        locations = step_locations(options.source_dir, options.compiler, fixture_source)
        for case in load_cases(options.cases):
            streams = [s for s in ("stdout", "stderr") if isinstance(case.get(s), Golden)]
            if not streams:
                continue
            program, out, err, status = run_case(case, options.programs)
            placeholders = Placeholders(program, locations, fixture_source)
            for stream in streams:
                text = placeholders.insert(out if stream == "stdout" else err)
                written.setdefault(case[stream].path, []).append((case["name"], text, case.get("unordered", False)))
            if status != case["status"]:
                problems.append(f"{test}: {case['name']!r} ended with status {status}, the table expects "
                                f"{case['status']}")
    return written, problems


def current(path):
    try:
        return Golden(path).read()
    except FileNotFoundError:
        return None


def new_content(path, texts):
    """(the content golden/PATH is to have, None) or (None, a problem). The cases in a fixed
    order decide; those whose outcome lines may come in any order must agree with that
    text but for the order, and on their own keep a golden file they agree with."""
    fixed = {}
    for name, text, unordered in texts:
        if not unordered:
            fixed.setdefault(text, []).append(name)
    if len(fixed) > 1:
        groups = "; ".join(repr(names[0]) + (f" and {len(names) - 1} more" if len(names) > 1 else "")
                           for names in fixed.values())
        return None, f"golden/{path}: the cases that name it wrote {len(fixed)} different texts: {groups}"
    loose = [(name, sort_outcome_lines(text)) for name, text, unordered in texts if unordered]
    old = current(path)
    if fixed:
        chosen = next(iter(fixed))
    elif old is not None and all(text == sort_outcome_lines(old) for _, text in loose):
        chosen = old
    else:
        chosen = texts[0][1]
    for name, text in loose:
        if text != sort_outcome_lines(chosen):
            return None, f"golden/{path}: {name!r} wrote a different text"
    return chosen, None


def unnamed_files(paths):
    """Golden files in the folders of `paths` that are not among them."""
    named = set(paths)
    unnamed = []
    for folder in sorted({os.path.dirname(p) for p in paths}):
        for entry in sorted(os.listdir(os.path.join(GOLDEN_DIR, folder))):
            if os.path.join(folder, entry) not in named:
                unnamed.append(os.path.join(folder, entry))
    return unnamed


def main():
    parser = argparse.ArgumentParser(description="Rewrites tests/e2e/golden/ from a run of the built programs.")
    parser.add_argument("build_dir", nargs="?", default=os.path.join(SOURCE_DIR, "build", "dev"))
    parser.add_argument("--check", action="store_true", help="write nothing; fail where a golden file would change")
    parser.add_argument("--ctest", default="ctest", help="the ctest program that lists the build's tests")
    options = parser.parse_args()
    written, problems = outputs(options.build_dir, options.ctest)
    if not written:
        problems.append(f"no case of {options.build_dir} names a golden file")
    changed = []
    for path, texts in sorted(written.items()):
        content, problem = new_content(path, texts)
        if problem:
            problems.append(problem)
        elif content != current(path):
            changed.append(path)
            if not options.check:
                Golden(path).write(content)
    problems += [f"golden/{path}: no case names it" for path in unnamed_files(written)]
    verb = "would change" if options.check else "wrote"
    for path in changed:
        print(f"{verb} golden/{path}")
    for problem in problems:
        print(f"problem: {problem}")
    print(f"{len(written)} golden files, {len(changed)} {'to change' if options.check else 'changed'}, "
          f"{len(problems)} problems")
    return 1 if problems or (options.check and changed) else 0


if __name__ == "__main__":
    sys.exit(main())
