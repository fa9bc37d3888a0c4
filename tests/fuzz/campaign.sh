#!/usr/bin/env bash
# Runs a fuzz campaign: each target in turn for a fixed time on a copy of its seed corpus, with an
# input length that reaches deep nesting and long patterns. Findings go to <out>/<target>/; the
# working corpora are temporary and removed at the end.
#
#   bash tests/fuzz/campaign.sh [-b build/fuzz] [-t seconds] [-l max_len] [-o out] [target ...]
#
# The build tree must have been made with QV_FUZZ=ON (see tests/fuzz/CMakeLists.txt); the targets
# and their seeds are built here when missing.
set -euo pipefail

build=build/fuzz
seconds=600
max_len=65536
out=fuzz-findings
while getopts "b:t:l:o:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    l) max_len=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(chunk undump strlib zxml xml stringtable pack prefs hiscores vecfont http)

build=$(realpath "$build")
mkdir -p "$out"
out=$(realpath "$out")
cmake --build "$build" --target fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

work=$(mktemp -d /tmp/qvfuzzcampaign_XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus" "$out/$t"
  cp -r "$build/tests/fuzz/seeds/$t/." "$corpus/" 2>/dev/null || true
  # Paths are absolute: the targets work inside folders of their own.
  if "$build/bin/fuzz_$t" -max_len="$max_len" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
       -print_final_stats=1 -artifact_prefix="$out/$t/" "$corpus" >"$out/$t/log.txt" 2>&1; then
    result=clean
  else
    result="FINDING (see $out/$t)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t/log.txt" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$out/$t/log.txt" | tail -1 | grep -o '[0-9]*' || echo "?")
  echo "fuzz_$t: ${seconds}s, $runs inputs, coverage $cov, $result"
done
exit $status
