#!/usr/bin/env bash
# Set-up, build and run on Debian 12.
#   bash build.sh play   install packages, build the release tree, start the game on the sample content
#   bash build.sh test   install packages, build with sanitizers, run every test suite
#   bash build.sh bench  install packages, build optimised, run the benchmarks
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
cmd=${1:-}
[ $# -gt 0 ] && shift

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local pkgs
  pkgs=$(cat .ci/packages.d/* | sed 's/#.*//' | tr -s ' \n' '\n' | sort -u | tr '\n' ' ')
  # One dpkg-query for every package; names it does not know are simply missing from its answer.
  local -A installed=()
  local name status
  while read -r name status; do
    [ "$status" = "ii" ] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $pkgs 2>/dev/null || true)
  local missing=()
  for p in $pkgs; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

jobs=$(nproc)

configure_build() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

case "$cmd" in
  play)
    install_packages
    configure_build build/release -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF
    cd build/release/bin && exec ./marrowbycode "$@"
    ;;
  test)
    install_packages
    configure_build build/ci -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_TESTS=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    for hook in .ci/test.d/*; do [ -e "$hook" ] && . "$hook"; done
    cd build/ci
    ctest --output-on-failure -j "$jobs" "$@"
    ;;
  bench)
    install_packages
    configure_build build/bench -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON
    for b in build/bench/bin/bench_*; do [ -x "$b" ] && "$b" "$@"; done
    bash bench/script/programs/run.sh build/bench/bin/qvlua
    ;;
  *)
    echo "usage: bash build.sh play|test|bench [args...]" >&2
    exit 2
    ;;
esac
