#!/usr/bin/env bash
# The Slurm example parses and, outside Slurm, runs its command with one
# rank on a generated folder: through mpirun -np 1 when there is one, and
# with no mpirun on the PATH, tessbatch alone. Both give the bytes of one
# tessbatch run, and leave no node-local scratch behind.
#   test_sbatch_local.sh SCRIPT TESSBATCH MAKE_SAMPLE SCRATCH
set -euo pipefail
script=$1 tessbatch=$2 make_sample=$3 scratch=$4

bash -n "$script"

rm -rf "$scratch"
mkdir -p "$scratch"
"$make_sample" "$scratch/sift" 4 600 16 >/dev/null
(cd "$scratch" && "$tessbatch" --dir sift/ --files 4 --rank 12 --memory 1 --threads 2 \
  --output direct >/dev/null 2>&1)

# Outside Slurm, whatever the environment the test runs in.
unset SLURM_JOB_ID SLURM_NTASKS SLURM_JOB_NUM_NODES SLURM_CPUS_PER_TASK SLURM_TMPDIR
# mpirun as the user root (a container), and more ranks than cores.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1

# A PATH with the tools the script needs and no mpirun.
mkdir -p "$scratch/bin"
for tool in bash cp mkdir rm nproc; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done

for launch in mpirun plain; do
  path=$PATH
  if [ "$launch" = plain ]; then path=$scratch/bin; fi
  if [ "$launch" = mpirun ] && ! command -v mpirun >/dev/null; then continue; fi
  env PATH="$path" SIFT_DIR="$scratch/sift/" FILES=4 RANK=12 MEMORY=1 THREADS=2 \
    OUTPUT="$scratch/out_$launch" TESSBATCH="$tessbatch" LOCAL="$scratch/local_$launch" \
    bash "$script" >"$scratch/log_$launch" 2>&1 || {
    echo "the script failed ($launch):" >&2
    cat "$scratch/log_$launch" >&2
    exit 1
  }
  for file in P_4 G_4; do
    cmp "$scratch/direct/$file" "$scratch/out_$launch/$file"
  done
  if [ -e "$scratch/local_$launch" ]; then
    echo "the node-local scratch was left behind ($launch)" >&2
    exit 1
  fi
  echo "$launch: P_4 and G_4 as one tessbatch run"
done
