#!/usr/bin/env bash
# Runs the fuzz targets of a build directory, one after the other, each for SECONDS:
#
#   fuzz.sh [--jobs N] [--only NAME]... DIR SECONDS
#
#   --jobs N     N fuzzing processes per target on its one corpus (libFuzzer's fork mode), for a
#                long campaign on a machine with cores to spare; default 1
#   --only NAME  only this target (fuzz_xml or xml); may be given several times
#
# Each target starts from its corpus in DIR/fuzz/corpus-NAME, seeded from fuzz/seeds/NAME, and
# adds what it finds there. The end prints one line per target: executions, coverage (edges and
# features) and corpus size. A crash stops the run with the target's log.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=1
only=()
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --only) only+=("fuzz_${2#fuzz_}"); shift 2 ;;
    *) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ $# -ne 2 || ! $jobs =~ ^[1-9][0-9]*$ || ! $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: fuzz.sh [--jobs N] [--only NAME]... DIR SECONDS" >&2
  exit 2
fi
dir=$1
seconds=$2
shopt -s nullglob
targets=()
for t in "$dir"/fuzz/fuzz_*; do
  [[ -x "$t" && -f "$t" ]] || continue
  name=$(basename "$t")
  if [[ ${#only[@]} -gt 0 && ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  targets+=("$t")
done
summary=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$dir/fuzz/corpus-$name"
  log="$dir/fuzz/$name.log"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  [[ -d "$seeds" ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s with $jobs job(s)"
  parallel=()
  [[ $jobs -gt 1 ]] && parallel=(-fork="$jobs" -ignore_crashes=0)
  # Standard output closed: the capture code reports refused devices there.
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 "${parallel[@]}" \
    -artifact_prefix="$dir/fuzz/$name-" "$corpus" 2>"$log" \
    || { tail -n 40 "$log"; echo "fuzz target $name failed"; exit 1; }
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)
  [[ -n $runs ]] || runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  files=$(find "$corpus" -type f | wc -l)
  summary+=("$(printf '%-22s %12s executions  %-22s %6d inputs' "$name" "${runs:-?}" "${cov:-cov: ?}" "$files")")
done
printf '%s\n' "${summary[@]}"
echo "fuzzed ${#targets[@]} targets"
