#!/bin/sh
# Builds bench/steps/passing_steps.cpp twice with the same compiler and options, against the
# headers of this tree and of BASE (a commit, default: the parent of the first commit that
# made passing steps record their location), both linked with the library of BUILD_DIR,
# and prints the commands to time them side by side.
#
#   bench/steps/compare.sh [BUILD_DIR [BASE]]    (BUILD_DIR default build/dev)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/dev}
base=${2:-7c16c7a}
out=$(mktemp -d)
mkdir -p "$out/base"
git -C "$root" archive "$base" include/quorl_test | tar -x -C "$out/base"
library=$build/src/quorl_test/libquorl_test.a
for variant in base current; do
  include=$root/include
  [ "$variant" = base ] && include=$out/base/include
  g++ -std=c++23 -O2 -I"$include" "$root/bench/steps/passing_steps.cpp" "$library" -pthread -rdynamic \
    -o "$out/passing_steps_$variant"
done
echo "built $out/passing_steps_current and $out/passing_steps_base"
echo "time them side by side, for instance with /usr/bin/time -v, one after the other, several times"
