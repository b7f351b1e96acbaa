#!/usr/bin/env bash
# The transcript parser against `cat` and `wc -l`: writes 150 MB and 700 MB of the realistic mix with
# bench/gen_transcript_mix.py (its own generator, which keeps its own token totals), then runs
# bench_transcript_cpu on each: CPU time (user + system) of each reader, the parser's totals checked
# against the generator's.
#
# Goal: the parser within 2x the CPU of cat on both sizes, totals exact.
# Usage: bench/parser_vs_cat.sh [build dir] (PARSER_RUNS sets the runs per reader, default 9; PARSER_SIZES
# the sizes in MB, default "150 700"). Needs the build configured with -DWISPDECK_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${WISPDECK_BUILD_DIR:-$root/build}}"
runs="${PARSER_RUNS:-9}"
sizes="${PARSER_SIZES:-150 700}"
tool="$build/bench/bench_transcript_cpu"
[ -x "$tool" ] || { echo "build $tool first (cmake -DWISPDECK_BENCH=ON, target bench_transcript_cpu)" >&2; exit 1; }

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
status=0
for mb in $sizes; do
    totals="$(python3 "$root/bench/gen_transcript_mix.py" "$dir/mix-$mb.jsonl" "$mb" "$mb")"
    "$tool" "$dir/mix-$mb.jsonl" "$runs" "$totals" || status=1
    rm -f "$dir/mix-$mb.jsonl"
done
exit $status
