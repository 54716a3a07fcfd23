#!/usr/bin/env bash
# Runs the store's fuzz target for a bounded time: scripts/fuzz.sh BUILD SECONDS
# BUILD is a build folder configured with -DTESS_FUZZ=ON in which fuzz_store
# has been built (make fuzz does both). The corpus grows in BUILD/fuzz/corpus
# across runs; a crashing input is written to BUILD/fuzz/ and fails the run.
set -euo pipefail

build=${1:?usage: scripts/fuzz.sh BUILD SECONDS}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
target="$build/fuzz/fuzz_store"
[ -x "$target" ] || { echo "fuzz.sh: $target not built" >&2; exit 1; }

corpus="$build/fuzz/corpus"
seeds="$build/fuzz/seeds"
mkdir -p "$corpus" "$seeds"
# Seeds: the first byte is the number of values to read, the rest one line.
seed() { printf "$2" > "$seeds/$1"; }
seed plain      '\x04  10  0  85 131'
seed exponents  '\x06+0e+0 1.6E+01 0.85e2 5. .5 -7e-3'
seed tiny       '\x034.9e-324 2.4703282292062327e-324 -1e-400'
seed huge       '\x021.7976931348623157e308 1e309'
seed glued      '\x0312abc 1.5.3 1e5e3'
seed lines      '\x021 2 3\n4 5 6\n\n7 8'
seed wide       '\x011234567890123456789012345678901234567890'

log="$build/fuzz/last-run.log"
status=0
"$target" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
  -dict="$here/tests/fuzz/format_line.dict" -artifact_prefix="$build/fuzz/" \
  "$corpus" "$seeds" >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
tail -n 12 "$log"
echo "fuzz_store: ${runs:-?} inputs in ${seconds} s, corpus $(ls "$corpus" | wc -l) entries, exit status $status"
exit "$status"
