#!/usr/bin/env bash
# Runs the script benchmark programs with qvlua and their Python equivalents;
# prints each program's best time of several runs (wall clock, and the CPU
# time user+sys of the best CPU run), the ratios python time / script time,
# their geometric means and the load average.
#
#   bash bench/script/programs/run.sh [path/to/qvlua] [runs]
#   PYTHON=/path/to/python3 bash bench/script/programs/run.sh ...
#
# Python is the interpreter's own executable, found through its
# sys.executable: a version manager's `python3` is a shell wrapper whose
# start-up would be timed with every run. Each program does enough work to
# run for at least a second in both languages, so start-up is noise; a
# shorter run is flagged.
#
# Both versions of a program must print the same text: a mismatch is reported
# and makes the run fail.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
qvlua=${1:-build/bench/bin/qvlua}
runs=${2:-3}
[ -x "$qvlua" ] || { echo "qvlua not found: $qvlua" >&2; exit 2; }

python=
pyversion=
launcher=${PYTHON:-$(command -v python3 || true)}
if [ -n "$launcher" ]; then
  python=$("$launcher" -c 'import sys; print(sys.executable)' 2>/dev/null || true)
  if [ -z "$python" ] || [ ! -x "$python" ]; then
    echo "cannot find the executable behind $launcher" >&2
    exit 2
  fi
  if [ "$(head -c 2 "$python")" = "#!" ]; then
    echo "$python is a script, not an interpreter executable" >&2
    exit 2
  fi
  pyversion=$("$python" -c 'import platform, sys; print(platform.python_implementation(), sys.version.split()[0])')
  echo "python: $python ($pyversion)"
fi

TIMEFORMAT='%3R %3U %3S'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Both interpreters run on the same CPU, their runs taking turns, so a change
# of the machine's speed during a program (this happens on shared hosts: one
# core can run half as fast as another, and minutes later the other way round)
# falls on both alike. CPU=<n> picks the CPU, CPU=any lets the scheduler
# choose; by default it is the last CPU this script may use.
cpu=${CPU:-}
if [ -z "$cpu" ] && command -v taskset >/dev/null; then
  cpu=$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')
fi
pin=()
if [ -n "$cpu" ] && [ "$cpu" != any ]; then
  command -v taskset >/dev/null || { echo "CPU=$cpu needs taskset" >&2; exit 2; }
  pin=(taskset -c "$cpu")
fi

# run1 <prefix> <first> <command...>: one timed run; keeps the best wall and
# CPU times in <prefix>_wall and <prefix>_cpu (ms), and the first run's
# standard output in $tmp/<prefix>.out.
run1() {
  local prefix=$1 first=$2 r u s w c
  shift 2
  local out=/dev/null
  [ "$first" -eq 1 ] && out="$tmp/$prefix.out"
  { time "${pin[@]}" "$@" >"$out"; } 2>"$tmp/time"
  read -r r u s <"$tmp/time"
  w=$(awk -v r="$r" 'BEGIN { printf "%d", r * 1000 }')
  c=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%d", (u + s) * 1000 }')
  [ "$w" -gt 0 ] || w=1
  [ "$c" -gt 0 ] || c=1
  local bw="${prefix}_wall" bc="${prefix}_cpu"
  if [ "$first" -eq 1 ] || [ "$w" -lt "${!bw}" ]; then printf -v "$bw" '%s' "$w"; fi
  if [ "$first" -eq 1 ] || [ "$c" -lt "${!bc}" ]; then printf -v "$bc" '%s' "$c"; fi
}

status=0
ratios=()
cpuratios=()
short=()
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
where="on any CPU"
[ ${#pin[@]} -eq 0 ] || where="on CPU $cpu"
echo "runs: best of $runs, the two interpreters taking turns, $where"
printf '%-12s %9s %9s %9s %9s %7s %7s\n' program lua_ms py_ms lua_cpu py_cpu ratio cpu_rat
for lua in "$here"/*.lua; do
  name=$(basename "$lua" .lua)
  py="$here/$name.py"
  havepy=
  [ -n "$python" ] && [ -f "$py" ] && havepy=1
  for i in $(seq "$runs"); do
    first=$((i == 1))
    run1 l "$first" "$qvlua" "$lua"
    [ -z "$havepy" ] || run1 p "$first" "$python" "$py"
  done
  [ "$l_wall" -ge 1000 ] || short+=("$name (script $l_wall ms)")
  if [ -n "$havepy" ]; then
    [ "$p_wall" -ge 1000 ] || short+=("$name (python $p_wall ms)")
    if ! cmp -s "$tmp/l.out" "$tmp/p.out"; then
      echo "$name: outputs differ: script [$(cat "$tmp/l.out")] python [$(cat "$tmp/p.out")]" >&2
      status=1
    fi
    ratio=$(awk -v p="$p_wall" -v l="$l_wall" 'BEGIN { printf "%.2f", p / l }')
    cratio=$(awk -v p="$p_cpu" -v l="$l_cpu" 'BEGIN { printf "%.2f", p / l }')
    ratios+=("$ratio")
    cpuratios+=("$cratio")
    printf '%-12s %9d %9d %9d %9d %7s %7s\n' "$name" "$l_wall" "$p_wall" "$l_cpu" "$p_cpu" "$ratio" "$cratio"
  else
    printf '%-12s %9d %9s %9d %9s %7s %7s\n' "$name" "$l_wall" - "$l_cpu" - - -
  fi
done
geomean() { awk '{ s += log($1); n++ } END { printf "%.2f over %d programs", exp(s / n), n }'; }
if [ "${#ratios[@]}" -gt 0 ]; then
  echo "geometric mean of python/script (wall): $(printf '%s\n' "${ratios[@]}" | geomean)"
  echo "geometric mean of python/script (cpu):  $(printf '%s\n' "${cpuratios[@]}" | geomean)"
  echo "python: $python ($pyversion)"
else
  echo "python3 not found: script times only"
fi
if [ "${#short[@]}" -gt 0 ]; then
  echo "ran under a second (start-up is not noise there): ${short[*]}"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
