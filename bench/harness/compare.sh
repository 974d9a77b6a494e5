#!/usr/bin/env bash
# Harness speed beside GoogleTest: runs each scenario's programs alternately (one warm-up
# run each, then RUNS measured rounds), and prints per scenario the median wall time and
# peak memory of each program, the ratios and the goals with PASS or MISS. It reports and
# does not gate: missed goals still exit 0; a program that fails (or is missing) exits 1.
#
#   bench/harness/compare.sh [BUILD_DIR] [--runs N]
#
# BUILD_DIR is a build of the bench preset (default: build/bench under the repository
# root). Each run goes through harness_bench_measure (built beside the programs), which
# times the program's life at microsecond resolution and reads its peak RSS from wait4();
# standard output of every run goes to /dev/null.
set -euo pipefail
export LC_ALL=C

usage() {
  echo "usage: $0 [BUILD_DIR] [--runs N]" >&2
  exit 2
}

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=""
runs=11
while (($#)); do
  case $1 in
    --runs)
      (($# >= 2)) || usage
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
      runs=$2
      shift 2
      ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
      [[ -z $build_dir ]] || usage
      build_dir=$1
      shift
      ;;
  esac
done
build_dir=${build_dir:-$repo_root/build/bench}
bin=$build_dir/bench/harness

# Both harnesses in their default modes: no worker count or capture setting from outside.
unset QUORL_TEST_THREADS QUORL_TEST_NOCAPTURE QUORL_BACKTRACE QUORL_TEST_STACK_SIZE
while read -r name; do unset "$name"; done < <(compgen -e | grep '^GTEST_' || true)

measure_tool=$bin/harness_bench_measure

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The commands, by short name: the array cmd_<name> holds the words of each.
names=()
define() {
  local name=$1
  shift
  names+=("$name")
  declare -ga "cmd_$name"
  local -n words="cmd_$name"
  # shellcheck disable=SC2034 # words is cmd_<name>, which run_one reads
  words=("$@")
}
define spawn /bin/true
define a_qt "$bin/harness_bench_selfcheck_qt"
define a_gt "$bin/harness_bench_selfcheck_gt"
define b_qt "$bin/harness_bench_trivial_qt"
define b_gt "$bin/harness_bench_trivial_gt"
define b_floor "$bin/harness_thread_floor" 10000
define b_floor_reused "$bin/harness_thread_floor" --reused-stacks 10000
define b_qt_none "$bin/harness_bench_trivial_qt" --exact no-check-has-this-name
define b_gt_none "$bin/harness_bench_trivial_gt" --gtest_filter=-*
define b_floor_none "$bin/harness_thread_floor" 0
define c_qt "$bin/harness_bench_cpu_qt"
define c_gt "$bin/harness_bench_cpu_gt"
define d_print_qt "$bin/harness_bench_print_qt"
define d_silent_qt "$bin/harness_bench_silent_qt"
define d_print_gt "$bin/harness_bench_print_gt"
define d_silent_gt "$bin/harness_bench_silent_gt"
define i_a_qt "$bin/harness_bench_selfcheck_qt"
define i_a_iso "$bin/harness_bench_selfcheck_qt" --isolate
# What a second process costs: the same run after one fork whose child ends at once (the
# least any isolation by fork pays), and the same run, report and all, in one forked child.
define i_a_forked "$bin/harness_bench_selfcheck_forked_qt"
define i_a_fork_first "$bin/harness_bench_selfcheck_fork_first_qt"
define i_b_qt "$bin/harness_bench_trivial_qt"
define i_b_iso "$bin/harness_bench_trivial_qt" --isolate
define i_c_iso "$bin/harness_bench_crash" --isolate --test-threads 2
# The same program as one CTest test per check, registered by the test-time half of
# quorl_test_discover_checks (listed once, in the warm-up run, as CTest does after a build).
ctest_dir=$tmp/crash_ctest
define i_c_ctest ctest --test-dir "$ctest_dir" -j2 --quiet
# Runs in which checks fail end with the failure status; ctest says so with 8.
declare -A expected_status=([i_c_iso]=101 [i_c_ctest]=8)

for name in measure_tool "${names[@]}"; do
  if [[ $name == measure_tool ]]; then
    program=$measure_tool
  else
    first_word="cmd_${name}[0]"
    program=${!first_word}
  fi
  [[ $program == ctest ]] && program=$(command -v ctest)
  if [[ ! -x $program ]]; then
    echo "error: $program is missing; build the bench preset first:" >&2
    echo "  cmake --preset bench -B $build_dir && cmake --build $build_dir" >&2
    exit 1
  fi
done

declare -A walls rsses # space-separated microseconds / KiB per command

# Crashing checks leave no core files behind.
ulimit -c 0
mkdir -p "$ctest_dir"
crash_program=$(cd "$bin" && pwd)/harness_bench_crash # CTest reads the file in its own directory
cat >"$ctest_dir/CTestTestfile.cmake" <<EOF
include("$repo_root/cmake/QuorlTestDiscoverChecks.cmake")
quorl_test_discover_checks_at_test_time(TARGET harness_bench_crash EXECUTABLE "$crash_program"
  CMAKE "$(command -v cmake)" INCLUDE_FILE "$ctest_dir/CTestTestfile.cmake" TESTS_FILE "$ctest_dir/tests.cmake"
  WORKING_DIRECTORY "$ctest_dir" TIMEOUT 60)
include("$ctest_dir/tests.cmake")
EOF

# Runs command $1 once; with $2 = record, keeps its wall time and peak RSS.
run_one() {
  local name=$1 record=${2:-} status=0 wall rss
  local -n cmd="cmd_$name"
  "$measure_tool" "${cmd[@]}" >"$tmp/measured" 2>"$tmp/stderr" || status=$?
  if ((status != ${expected_status[$name]:-0})); then
    echo "error: '${cmd[*]}' exited with status $status; its standard error ends with:" >&2
    tail -n 20 "$tmp/stderr" >&2
    exit 1
  fi
  [[ $record == record ]] || return 0
  read -r wall rss <"$tmp/measured"
  walls[$name]+="$wall "
  rsses[$name]+="$rss "
}

# Warm-up run of each command, then $runs rounds; every round starts one command later in
# the list, so no program always runs right after the same other one.
measure() {
  local -a names=("$@")
  local count=${#names[@]} round i
  for name in "${names[@]}"; do run_one "$name"; done
  for ((round = 0; round < runs; ++round)); do
    for ((i = 0; i < count; ++i)); do run_one "${names[(round + i) % count]}" record; done
  done
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { tr ' ' '\n' | grep . | sort -n | head -n 1; }
most() { tr ' ' '\n' | grep . | sort -n | tail -n 1; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
wall_of() { median <<<"${walls[$1]}"; }

# One line per command: median wall time (spread), median peak RSS.
show() {
  local label=$1 name=$2 rss
  rss=$(awk "BEGIN { printf \"%.1f MiB\", $(median <<<"${rsses[$name]}") / 1024 }")
  printf '  %-40s %10.2f ms  (%.2f .. %.2f)  %9s\n' "$label" "$(calc "$(wall_of "$name") / 1000")" \
    "$(calc "$(least <<<"${walls[$name]}") / 1000")" "$(calc "$(most <<<"${walls[$name]}") / 1000")" "$rss"
}

# Prints a goal line: label, value, limit, unit text.
goal() {
  local label=$1 value=$2 limit=$3 verdict
  verdict=$(awk "BEGIN { print ($value <= $limit) ? \"PASS\" : \"MISS\" }")
  printf '  goal %-52s %6.2fx  (<= %.1fx)  %s\n' "$label" "$value" "$limit" "$verdict"
}

note() { printf '  %-52s %6.2fx\n' "$1" "$2"; }

echo "Harness speed: quorl_test beside GoogleTest"
echo "  command: $0 $build_dir --runs $runs"
echo "  $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs for this process, load:$(uptime | sed 's/.*load average:/ /')"
echo "  $runs measured rounds after one warm-up run; every round runs the scenario's programs in turn"
echo "  wall time and peak RSS of each run: harness_bench_measure (fork, exec, wait4)"
burn_header=$build_dir/bench/harness/generated/burn_iterations.hpp
if iterations=$(grep -o 'burn_iterations = [0-9]*' "$burn_header" 2>/dev/null | grep -o '[0-9]*$'); then
  echo "  burn(): $iterations iterations, now $("$bin/harness_burn_calibrate" --measure "$iterations") ms of CPU (calibrated to 5 ms at build time)"
fi
printf '\n  %-40s %13s  %-16s %9s\n' "program" "median wall" "(min .. max)" "peak RSS"

measure spawn a_qt a_gt
echo
echo "(a) the self-check program's three checks"
show "process start and exit (/bin/true)" spawn
show "quorl_test" a_qt
show "GoogleTest" a_gt
goal "(a) quorl_test / GoogleTest" "$(calc "$(wall_of a_qt) / $(wall_of a_gt)")" 1.0

measure b_qt b_gt b_floor b_floor_reused b_qt_none b_gt_none b_floor_none
echo
echo "(b) 10,000 trivial checks (per check: the run less a run of the same program that selects none)"
show "quorl_test" b_qt
show "quorl_test, no check selected" b_qt_none
show "GoogleTest" b_gt
show "GoogleTest, no test selected" b_gt_none
show "thread floor: 10,000 threads, $(nproc) at a time" b_floor
show "thread floor on reused stacks" b_floor_reused
show "thread floor: no thread" b_floor_none
per_qt=$(calc "($(wall_of b_qt) - $(wall_of b_qt_none)) / 10000")
per_gt=$(calc "($(wall_of b_gt) - $(wall_of b_gt_none)) / 10000")
per_floor=$(calc "($(wall_of b_floor) - $(wall_of b_floor_none)) / 10000")
per_reused=$(calc "($(wall_of b_floor_reused) - $(wall_of b_floor_none)) / 10000")
printf '  per check: quorl_test %.2f us, thread floor %.2f us, GoogleTest %.2f us\n' "$per_qt" "$per_floor" "$per_gt"
goal "(b) quorl_test per check / thread floor per thread" "$(calc "$per_qt / $per_floor")" 1.3
goal "(b) the same, the goal for pooled stacks" "$(calc "$per_qt / $per_floor")" 0.9
note "thread floor on reused stacks / thread floor" "$(calc "$per_reused / $per_floor")"
note "quorl_test per check / floor on reused stacks" "$(calc "$per_qt / $per_reused")"
note "quorl_test / GoogleTest, per check" "$(calc "$per_qt / $per_gt")"
note "quorl_test / GoogleTest, whole run" "$(calc "$(wall_of b_qt) / $(wall_of b_gt)")"

measure c_qt c_gt
echo
echo "(c) 200 checks that each burn about 5 ms of CPU"
show "quorl_test" c_qt
show "GoogleTest" c_gt
goal "(c) quorl_test / GoogleTest" "$(calc "$(wall_of c_qt) / $(wall_of c_gt)")" 0.6

measure d_print_qt d_silent_qt d_print_gt d_silent_gt
echo
echo "(d) 1,000 checks that each print 1 KiB to std::cout, beside 1,000 that print nothing"
show "quorl_test, printing (captured)" d_print_qt
show "quorl_test, silent" d_silent_qt
show "GoogleTest, printing (straight through)" d_print_gt
show "GoogleTest, silent" d_silent_gt
goal "(d) quorl_test printing / quorl_test silent" "$(calc "$(wall_of d_print_qt) / $(wall_of d_silent_qt)")" 1.2
note "quorl_test printing / GoogleTest printing" "$(calc "$(wall_of d_print_qt) / $(wall_of d_print_gt)")"
note "quorl_test silent / GoogleTest silent" "$(calc "$(wall_of d_silent_qt) / $(wall_of d_silent_gt)")"
note "GoogleTest printing / GoogleTest silent" "$(calc "$(wall_of d_print_gt) / $(wall_of d_silent_gt)")"
echo
measure i_a_qt i_a_iso i_a_forked i_a_fork_first
echo "--isolate: the checks in a runner process that is started again after a crash"
show "(a) self-check, quorl_test" i_a_qt
show "(a) self-check, quorl_test --isolate" i_a_iso
show "(a) the run whole in a forked child" i_a_forked
show "(a) one fork, then the run" i_a_fork_first
goal "(a) --isolate / without" "$(calc "$(wall_of i_a_iso) / $(wall_of i_a_qt)")" 1.3
note "(a) one fork, then the run / without" "$(calc "$(wall_of i_a_fork_first) / $(wall_of i_a_qt)")"
note "(a) the run in a forked child / without" "$(calc "$(wall_of i_a_forked) / $(wall_of i_a_qt)")"
note "(a) --isolate / the run in a forked child" "$(calc "$(wall_of i_a_iso) / $(wall_of i_a_forked)")"
measure i_b_qt i_b_iso
show "(b) 10,000 trivial checks" i_b_qt
show "(b) 10,000 trivial checks, --isolate" i_b_iso
goal "(b) --isolate / without" "$(calc "$(wall_of i_b_iso) / $(wall_of i_b_qt)")" 1.1
measure i_c_iso i_c_ctest
show "(c) 1,000 checks, 10 abort: --isolate, 2 workers" i_c_iso
show "(c) the same, one CTest test each (ctest -j2)" i_c_ctest
goal "(c) --isolate / CTest" "$(calc "$(wall_of i_c_iso) / $(wall_of i_c_ctest)")" 0.2
echo
echo "  load at the end:$(uptime | sed 's/.*load average:/ /')"
