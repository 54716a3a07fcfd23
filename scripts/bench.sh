#!/usr/bin/env bash
# Runs the benchmarks of a Release build and prints one table of medians, each
# figure beside its references measured in the same run.
#
# Usage: scripts/bench.sh BUILD_DIR        (make bench: BUILD_DIR = build-bench)
# Environment: BENCH_RUNS (runs per figure, default 5), BENCH_REF_RUNS (runs
# of the slower Python references, default 3), BENCH_QUICK=1 (small sizes, a
# smoke run).
#
# Every program listed in `programs` prints its timings as BENCH lines (format
# in scripts/bench_table.py) and takes --runs R and --data-dir DIR; a program
# that leaves DIR/cases.tsv and its data there gets the Python references
# (bench/reference_*.py) timed on the same data. Adding a row to the table
# means adding a program that speaks that format to the list.
set -euo pipefail

build=${1:?usage: scripts/bench.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-5}
ref_runs=${BENCH_REF_RUNS:-3}
quick=()
[ "${BENCH_QUICK:-0}" = 1 ] && quick=(--quick)

# Every program but bench_threads, bench_tier and bench_scratch runs on one
# thread (TESS_THREADS=1); those set their own counts, one thread against all.
programs=(bench_inmem bench_engine bench_simd bench_writer bench_threads bench_ranks bench_inputs bench_tier
  bench_scratch)

work=$(mktemp -d "${TMPDIR:-/tmp}/tess-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: > "$results"

for program in "${programs[@]}"; do
  exe="$build/bench/$program"
  if [ ! -x "$exe" ]; then
    printf 'BENCHNOTE\t%s was not built: its rows are missing\n' "$program" >> "$results"
    continue
  fi
  data="$work/$program"
  mkdir -p "$data"
  echo "running $program ..." >&2
  threads=1
  case $program in bench_threads | bench_tier | bench_scratch) threads= ;; esac
  TESS_THREADS=$threads "$exe" --runs "$runs" --data-dir "$data" "${quick[@]}" >> "$results"

  name=${program#bench_}
  reference="$root/bench/reference_$name.py"
  if [ -f "$data/cases.tsv" ] && [ -f "$reference" ]; then
    # The system Python, one thread; OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE
    # (set on some machines for older OpenBLAS builds) slow a current numpy
    # down, so they are cleared for this command only.
    if [ -x /usr/bin/python3 ]; then
      echo "running the references of $program ..." >&2
      env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \
        OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 \
        /usr/bin/python3 "$reference" --runs "$ref_runs" "$data" >> "$results"
    else
      printf 'BENCHNOTE\t/usr/bin/python3 not found: no Python references\n' >> "$results"
    fi
  fi
done

# The Python module (build/python, one thread) against scikit-learn, on the SIFT-like
# sample (tess_make_sample, 25000 points) and on real SIFT descriptors
# (bench/make_sift_folder.py: OpenCV's SIFT on scikit-image's sample images).
if [ -f "$build/python/tess/__init__.py" ] && [ -x /usr/bin/python3 ]; then
  echo "running bench_python ..." >&2
  sample_points=25000
  [ ${#quick[@]} -ne 0 ] && sample_points=6000
  "$build/cli/tess_make_sample" "$work/sample" 20 "$sample_points" 128 1
  /usr/bin/python3 "$root/bench/make_sift_folder.py" "$work/sift" >&2
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \
    OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 TESS_THREADS=1 PYTHONPATH="$build/python" \
    /usr/bin/python3 "$root/bench/bench_python.py" --runs "$ref_runs" "${quick[@]}" \
    "SIFT-like=$work/sample" "real SIFT=$work/sift" >> "$results"
  # The pivot rules (greedy, random) against Nystroem on the same folders, then
  # the accelerated rule against the random one.
  echo "running bench_pivot ..." >&2
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \
    OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 TESS_THREADS=1 PYTHONPATH="$build/python" \
    /usr/bin/python3 "$root/bench/bench_pivot.py" "${quick[@]}" --tessbatch "$build/cli/tessbatch" \
    "SIFT-like=$work/sample" "real SIFT=$work/sift" >> "$results"
  # chi2_icd on uint8 points against float64 ones: time and peak memory.
  echo "running bench_dtypes ..." >&2
  TESS_THREADS=1 PYTHONPATH="$build/python" \
    /usr/bin/python3 "$root/bench/bench_dtypes.py" --runs "$ref_runs" "${quick[@]}" >> "$results"
else
  printf 'BENCHNOTE\tthe Python module was not built: its rows are missing\n' >> "$results"
fi

# The greedy rule's default lookahead against one column a pass (tessbatch,
# rank 300, nothing cached and all cached, one thread and all) on the sample
# generator's 200000 points and on the real SIFT descriptors when made above.
if [ -x /usr/bin/python3 ] && [ -x "$build/cli/tessbatch" ]; then
  echo "running bench_lookahead ..." >&2
  lookahead_points=200000
  [ ${#quick[@]} -ne 0 ] && lookahead_points=20000
  "$build/cli/tess_make_sample" "$work/sample200k" 20 "$lookahead_points" 128 1 > /dev/null
  lookahead_folders=("SIFT-like=$work/sample200k")
  [ -d "$work/sift" ] && lookahead_folders+=("real SIFT=$work/sift")
  /usr/bin/python3 "$root/bench/bench_lookahead.py" "$build/cli/tessbatch" --runs "$ref_runs" \
    "${lookahead_folders[@]}" >> "$results"
fi

# The default thread count under load (15 busy processes that the benchmark
# starts and ends) against one thread, and the wait policies, for tessbatch,
# tessfact (the in-process host) and the Python module.
if [ -x /usr/bin/python3 ]; then
  echo "running bench_load ..." >&2
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 \
    /usr/bin/python3 "$root/bench/bench_load.py" "$build" --runs "$ref_runs" "${quick[@]}" >> "$results"
fi

# Python chi2_icd against tessfact in Octave (an Octave build's extension:
# TESS_BENCH_OCTAVE_MEX, else build/mex/octave), every processor.
if [ -f "$build/python/tess/__init__.py" ] && [ -x /usr/bin/python3 ]; then
  echo "running bench_python_octave ..." >&2
  octave_mex=()
  [ -n "${TESS_BENCH_OCTAVE_MEX:-}" ] && octave_mex=(--octave-mex "$TESS_BENCH_OCTAVE_MEX")
  env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 \
    /usr/bin/python3 "$root/bench/bench_python_octave.py" "$build" --runs "$ref_runs" "${quick[@]}" \
    "${octave_mex[@]}" >> "$results"
fi

echo >&2
echo "Benchmarks: one thread except the rows naming their threads, medians (runs column), ratio = speed-up of each row's first line over that line"
python3 "$root/scripts/bench_table.py" "$results"
