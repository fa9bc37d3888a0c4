#!/usr/bin/env bash
# Runs the script benchmark programs with qvlua and, when python3 is present,
# their Python equivalents; prints each program's best time of several runs,
# the ratio python time / script time, and the geometric mean of the ratios.
#
#   bash bench/script/programs/run.sh [path/to/qvlua] [runs]
#
# Both versions of a program must print the same text: a mismatch is reported
# and makes the run fail.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
qvlua=${1:-build/bench/bin/qvlua}
runs=${2:-3}
[ -x "$qvlua" ] || { echo "qvlua not found: $qvlua" >&2; exit 2; }
python=$(command -v python3 || true)

now_ns() { date +%s%N; }

# best_ms <output var> <command...>: the best wall time of $runs runs, in ms.
best_ms() {
  local __out=$1
  shift
  local best=0 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(now_ns)
    "$@" >/dev/null
    t1=$(now_ns)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ "$best" -eq 0 ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  [ "$best" -gt 0 ] || best=1
  printf -v "$__out" '%s' "$best"
}

status=0
ratios=()
printf '%-12s %10s %10s %8s\n' program script_ms python_ms ratio
for lua in "$here"/*.lua; do
  name=$(basename "$lua" .lua)
  out=$("$qvlua" "$lua")
  best_ms lms "$qvlua" "$lua"
  py="$here/$name.py"
  if [ -n "$python" ] && [ -f "$py" ]; then
    pyout=$("$python" "$py")
    if [ "$pyout" != "$out" ]; then
      echo "$name: outputs differ: script [$out] python [$pyout]" >&2
      status=1
    fi
    best_ms pms "$python" "$py"
    ratio=$(awk -v p="$pms" -v l="$lms" 'BEGIN { printf "%.2f", p / l }')
    ratios+=("$ratio")
    printf '%-12s %10d %10d %8s\n' "$name" "$lms" "$pms" "$ratio"
  else
    printf '%-12s %10d %10s %8s\n' "$name" "$lms" - -
  fi
done
if [ "${#ratios[@]}" -gt 0 ]; then
  printf '%s\n' "${ratios[@]}" |
    awk '{ s += log($1); n++ } END { printf "geometric mean of python/script over %d programs: %.2f\n", n, exp(s / n) }'
else
  echo "python3 not found: script times only"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
