#!/usr/bin/env bash
# Installs the Debian packages that building and testing quorl_elf need, when they are
# missing. With --ci it also installs the clang 19 toolchain used by the sanitizer, fuzzing
# and lint steps; with --bench, doctest, which the registration benchmark compares with
# (bench/registration). Does nothing when everything is present.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libicu-dev unicode-data libxml2-utils python3)
for option in "$@"; do
  case $option in
    --ci) packages+=(clang-19 libclang-rt-19-dev clang-tidy-19 clang-format-19 valgrind) ;;
    --bench) packages+=(doctest-dev) ;;
    *)
      echo "usage: $0 [--ci] [--bench]" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing missing packages: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "error: not root and no sudo; please install: ${missing[*]}" >&2
  exit 1
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
