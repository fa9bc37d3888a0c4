#!/usr/bin/env bash
# Runs a fuzz campaign: each target for a fixed time on a copy of its seed corpus, with an input
# length that reaches deep nesting and long patterns; up to <jobs> targets at once (each target is
# one process on one core). Findings go to <out>/<target>/; the working corpora are temporary and
# removed at the end.
#
#   bash tests/fuzz/campaign.sh [-b build/fuzz] [-t seconds] [-l max_len] [-o out] [-j jobs|all] [target ...]
#
# The build tree must have been made with QV_FUZZ=ON (see tests/fuzz/CMakeLists.txt); the targets
# and their seeds are built here when missing.
set -euo pipefail

all_targets=(chunk undump strlib zxml xml stringtable pack prefs hiscores vecfont http png jpeg jp2 anm mesh)
build=build/fuzz
seconds=600
max_len=65536
out=fuzz-findings
jobs=1
while getopts "b:t:l:o:j:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    l) max_len=$OPTARG ;;
    o) out=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
[ "$jobs" = all ] && jobs=${#targets[@]}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "campaign.sh: -j takes a positive number or 'all'" >&2
  exit 2
fi

build=$(realpath "$build")
mkdir -p "$out"
out=$(realpath "$out")
cmake --build "$build" --target fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

work=$(mktemp -d /tmp/qvfuzzcampaign_XXXXXX)
trap 'rm -rf "$work"' EXIT

run_target() {
  local t=$1 corpus="$work/$1"
  mkdir -p "$corpus" "$out/$t"
  cp -r "$build/tests/fuzz/seeds/$t/." "$corpus/" 2>/dev/null || true
  # Paths are absolute: the targets work inside folders of their own.
  if "$build/bin/fuzz_$t" -max_len="$max_len" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
       -print_final_stats=1 -artifact_prefix="$out/$t/" "$corpus" >"$out/$t/log.txt" 2>&1; then
    echo clean >"$work/$t.result"
  else
    echo "FINDING (see $out/$t)" >"$work/$t.result"
  fi
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

status=0
for t in "${targets[@]}"; do
  result=$(cat "$work/$t.result" 2>/dev/null || echo "FINDING (no result, see $out/$t)")
  [ "$result" = clean ] || status=1
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t/log.txt" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$out/$t/log.txt" | tail -1 | grep -o '[0-9]*' || echo "?")
  echo "fuzz_$t: ${seconds}s, $runs inputs, coverage $cov, $result"
done
exit $status
