#!/bin/sh
# Runs a program under valgrind's memory checker and fails on any error or leak it
# reports. Usage: valgrind_check.sh EXPECTED_STATUS PROGRAM [ARGS...]
# Exits 77 (the test's skip code) when valgrind is not installed.
expected=$1
shift
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed"; exit 77; }
valgrind --error-exitcode=1 --leak-check=full --quiet "$@" >/dev/null
status=$?
if [ "$status" -ne "$expected" ]; then
  echo "valgrind run of $1 ended with status $status, expected $expected (1: valgrind found errors)"
  exit 1
fi
echo "valgrind: no errors in $1 (status $status)"
