#!/usr/bin/env bash
# make demo: writes a deterministic sample of 20 SIFT-like descriptor files
# (3000 points of 128 values) into BUILD/demo/lala/, runs tessbatch in
# BUILD/demo and says where the result files are.
# Usage: scripts/demo.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
for program in tess_make_sample tessbatch; do
  if [ ! -x "$build/cli/$program" ]; then
    echo "demo: $build/cli/$program is missing; build first (make build)" >&2
    exit 1
  fi
done

rm -rf "$demo/lala" "$demo/output"
mkdir -p "$demo/output"
"$build/cli/tess_make_sample" "$demo/lala" 20 3000 128 1
echo "sample: 20 descriptor files, 3000 points of 128 values, in $demo/lala/"

cd "$demo"
if ! "$build/cli/tessbatch" > paths.txt 2> tessbatch.log; then
  cat tessbatch.log >&2
  echo "demo: tessbatch failed (log above)" >&2
  exit 1
fi
grep -E '^(size of a feature|total point|nbre of iterations : 49)' tessbatch.log || true
echo "tessbatch ran in $demo (path list in paths.txt, progress in tessbatch.log)"
echo "result files:"
echo "  $demo/output/P_20  pivot list, $(wc -w < output/P_20) entries"
echo "  $demo/output/G_20  factor, $(wc -w < output/G_20) values (50 columns of the 3000 rows)"
