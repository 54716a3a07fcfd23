#!/usr/bin/env bash
# make demo: writes a deterministic sample of 20 SIFT-like descriptor files
# (3000 points of 128 values) into BUILD/demo/lala/, runs tessbatch in
# BUILD/demo with its built-in settings and once more with --gamma auto,
# each with a run report, plots both reports into BUILD/demo/report.png (and
# docs/images/demo_report.png, the committed copy that the README shows) and
# says where the result files are. With DEMO_FORMAT (bvecs, fvecs, ivecs,
# u8bin, fbin, npy) the same sample is written in that binary format too,
# into BUILD/demo/lala_FORMAT/, and tessbatch --input on it must give the
# text run's P and G.
# Usage: [DEMO_FORMAT=FORMAT] scripts/demo.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
for program in tess_make_sample tessbatch; do
  if [ ! -x "$build/cli/$program" ]; then
    echo "demo: $build/cli/$program is missing; build first (make build)" >&2
    exit 1
  fi
done

rm -rf "$demo/lala" "$demo/output" "$demo/output_auto"
mkdir -p "$demo/output" "$demo/output_auto"
"$build/cli/tess_make_sample" "$demo/lala" 20 3000 128 1
echo "sample: 20 descriptor files, 3000 points of 128 values, in $demo/lala/"

cd "$demo"
# run LOG OPTION...: tessbatch with the path list in paths.txt
run() {
  local log=$1
  shift
  if ! "$build/cli/tessbatch" "$@" > paths.txt 2> "$log"; then
    cat "$log" >&2
    echo "demo: tessbatch failed (log above)" >&2
    exit 1
  fi
}
run tessbatch.log --report report.json
grep -E '^(size of a feature|total point|nbre of iterations : 49|reached rank|warning: the residual)' tessbatch.log || true
echo "tessbatch ran in $demo (path list in paths.txt, progress in tessbatch.log, report in report.json)"
run tessbatch_auto.log --gamma auto --output output_auto --report report_auto.json
grep -E '^(gamma :|reached rank)' tessbatch_auto.log || true
echo "tessbatch --gamma auto ran too (results in output_auto/, progress in tessbatch_auto.log, report in report_auto.json)"
if [ -n "${DEMO_FORMAT:-}" ]; then
  rm -rf "lala_$DEMO_FORMAT" "output_$DEMO_FORMAT"
  mkdir -p "output_$DEMO_FORMAT"
  "$build/cli/tess_make_sample" --format "$DEMO_FORMAT" "lala_$DEMO_FORMAT" 20 3000 128 1
  inputs=()
  for file in "lala_$DEMO_FORMAT"/*; do inputs+=(--input "$file"); done
  run "tessbatch_$DEMO_FORMAT.log" "${inputs[@]}" --output "output_$DEMO_FORMAT"
  for result in P_20 G_20; do
    if ! cmp -s "output/$result" "output_$DEMO_FORMAT/$result"; then
      echo "demo: the .$DEMO_FORMAT sample gave another $result than the text one" >&2
      exit 1
    fi
  done
  echo "the sample as .$DEMO_FORMAT files (lala_$DEMO_FORMAT/) gave the same P and G (output_$DEMO_FORMAT/)"
fi
if /usr/bin/python3 -c 'import matplotlib' 2> /dev/null; then
  /usr/bin/python3 "$root/scripts/plot_report.py" report.json report_auto.json -o report.png
  mkdir -p "$root/docs/images"
  cp report.png "$root/docs/images/demo_report.png"
  echo "residual trace against rank of both runs: $demo/report.png (copied to docs/images/demo_report.png)"
else
  echo "demo: no plot (/usr/bin/python3 has no matplotlib; install python3-matplotlib)" >&2
fi
echo "result files:"
echo "  $demo/output/P_20  pivot list, $(wc -w < output/P_20) entries"
echo "  $demo/output/G_20  factor, $(wc -w < output/G_20) values (50 columns of the 3000 rows)"
