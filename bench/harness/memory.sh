#!/usr/bin/env bash
# What a run of the harness keeps in memory, read from outside the process: the peak RSS
# of harness_bench_memory (support/memory_main.cpp) as harness_bench_measure reads it
# from wait4(), the median of RUNS runs each. Prints the figures and each goal with PASS
# or MISS; exits 1 only when a program is missing or does not end as it should.
#
#   bench/harness/memory.sh [BUILD_DIR] [--runs N]
#
# BUILD_DIR is a build of the bench preset (default: build/bench under the repository root).
set -euo pipefail
export LC_ALL=C

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=""
runs=3
while (($#)); do
  case $1 in
    --runs)
      (($# >= 2)) && [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [BUILD_DIR] [--runs N]" >&2; exit 2; }
      runs=$2
      shift 2
      ;;
    -*) echo "usage: $0 [BUILD_DIR] [--runs N]" >&2; exit 2 ;;
    *) build_dir=$1; shift ;;
  esac
done
build_dir=${build_dir:-$repo_root/build/bench}
measure=$build_dir/bench/harness/harness_bench_measure
program=$build_dir/bench/harness/harness_bench_memory
for tool in "$measure" "$program"; do
  [[ -x $tool ]] || { echo "missing $tool: build the bench preset first" >&2; exit 1; }
done
# The harness reads these; a developer's shell must not change the runs.
unset QUORL_TEST_THREADS QUORL_TEST_NOCAPTURE QUORL_BACKTRACE QUORL_TEST_TIME_LIMIT XML_OUTPUT_FILE \
  TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE

# peak EXPECTED_STATUS ARGS...: the median peak RSS in KiB of RUNS runs.
peak() {
  local expected=$1 peaks=() line status
  shift
  for ((i = 0; i < runs; ++i)); do
    status=0
    line=$("$measure" "$program" "$@" 2>/dev/null) || status=$?
    if ((status != expected)); then
      echo "harness_bench_memory $* exited $status, expected $expected" >&2
      exit 1
    fi
    peaks+=("${line#* }")
  done
  printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

mebibytes=200
small=$(peak 0 silent 1000)
large=$(peak 0 silent 100000)
table_only=$(peak 0 silent 100000 --exact none)
loud=$(peak 101 loud $mebibytes)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); median of $runs runs; peak RSS in KiB"
echo "silent checks:      1,000: $small    100,000: $large    100,000 none selected: $table_only"
echo "one check printing $mebibytes MiB: $loud"
awk -v small="$small" -v large="$large" -v table="$table_only" -v loud="$loud" -v mib="$mebibytes" 'BEGIN {
  per_check = (large - small) * 1024 / 99000
  run_share = (large - table) * 1024 / 100000
  ratio = loud / (mib * 1024)
  printf "bytes per silent check, (peak 100,000 - peak 1,000) / 99,000: %.0f  goal <= 256: %s\n", per_check, per_check <= 256 ? "PASS" : "MISS"
  printf "  of which the run itself (100,000 run - 100,000 none selected) / 100,000: %.1f\n", run_share
  printf "  and the tables (program'"'"'s descriptors and names, the selection'"'"'s pointer): %.0f\n", per_check - run_share
  printf "peak / output of the loud check: %.2f  goal <= 1.5: %s\n", ratio, ratio <= 1.5 ? "PASS" : "MISS"
}'
