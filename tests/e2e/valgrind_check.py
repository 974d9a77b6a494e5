#!/usr/bin/env python3
"""Runs a program under valgrind's memory checker, in the environment the other
end-to-end tests give the programs they run, and fails on any error or leak it reports.

Usage: valgrind_check.py EXPECTED_STATUS PROGRAM [ARGS...]
Exits 77 (the test's skip code) when valgrind is not installed.
"""

import shutil
import subprocess
import sys

from common import environment


def main():
    expected, command = int(sys.argv[1]), sys.argv[2:]
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        print("valgrind is not installed")
        return 77
    status = subprocess.run([valgrind, "--error-exitcode=1", "--leak-check=full", "--quiet", *command],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=environment()).returncode
    if status != expected:
        print(f"valgrind run of {command[0]} ended with status {status}, expected {expected} "
              "(1: valgrind found errors)")
        return 1
    print(f"valgrind: no errors in {command[0]} (status {status})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
