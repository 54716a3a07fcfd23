#!/bin/bash
# tessbatch over MPI ranks under Slurm: one rank per node, the node's cores
# as threads inside the rank, the descriptor folder staged to each node's
# local disk. Submit with `sbatch tessbatch.sbatch`; the settings below can
# be given in the environment (sbatch --export=ALL,FILES=2000,RANK=500 ...).
# Outside Slurm the same script runs one rank on this machine (mpirun -np 1,
# or tessbatch alone when there is no mpirun): a dry run of the job.
#
#SBATCH --job-name=tessbatch
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
#SBATCH --mem=180G
#SBATCH --time=24:00:00
#SBATCH --output=tessbatch-%j.log
set -euo pipefail

SIFT_DIR=${SIFT_DIR:-/shared/sift/}    # descriptor folder on the shared file system
FILES=${FILES:-5000}                   # descriptor files 1 to FILES
RANK=${RANK:-1000}                     # columns of G
# The memory budget of each rank (gigabytes, or 500M and the like) for its
# rows of G and its point cache: below --mem, which must also hold the
# working arrays (about 3 doubles a row) and the system.
MEMORY=${MEMORY:-160}
OUTPUT=${OUTPUT:-/shared/out}          # P_<FILES>, G_<FILES>: shared, written once
TESSBATCH=${TESSBATCH:-tessbatch}
# Threads of each rank: the cores Slurm gives the task.
THREADS=${THREADS:-${SLURM_CPUS_PER_TASK:-$(nproc)}}
# Node-local scratch: a folder on each node's local disk. Its name stays the
# same from one job to the next, so that a resubmitted job reads the same
# paths (a checkpoint names the input files it was written for).
LOCAL=${LOCAL:-${TMPDIR:-/tmp}/tess-${SLURM_JOB_NAME:-tessbatch}-$FILES}

# Checkpoints on the shared file system (one file a rank, CHECKPOINT.r), every
# 20 minutes: a job that fails or runs out of time is resubmitted as it is
# and goes on from the last one, to the bytes of a job that never stopped.
CHECKPOINT=${CHECKPOINT:-$OUTPUT/checkpoint}
RESUME=(--checkpoint "$CHECKPOINT" --checkpoint-every "${CHECKPOINT_EVERY:-20m}")
if [ -e "$CHECKPOINT" ] || [ -e "$CHECKPOINT.0" ]; then
  RESUME+=(--resume "$CHECKPOINT")
fi

# Commands that run once on every node of the job (once here outside Slurm).
if [ -n "${SLURM_JOB_ID:-}" ]; then
  each_node=(srun --ntasks="$SLURM_JOB_NUM_NODES" --ntasks-per-node=1 --cpus-per-task=1)
  ranks=(mpirun -np "$SLURM_NTASKS" --map-by ppr:1:node --bind-to none)
elif command -v mpirun >/dev/null 2>&1; then
  each_node=()
  ranks=(mpirun -np 1 --bind-to none)
else
  each_node=()
  ranks=()
fi

cleanup() { "${each_node[@]}" rm -rf "$LOCAL"; }
trap cleanup EXIT

# Every rank lists and opens every file and reads its own ones again in
# every column past its cache: from the local disk, not the shared one.
"${each_node[@]}" mkdir -p "$LOCAL/sift"
# (-p: the files keep their times, which a checkpoint checks.)
"${each_node[@]}" cp -rp "${SIFT_DIR%/}/." "$LOCAL/sift/"

export TESS_THREADS="$THREADS"
"${ranks[@]}" "$TESSBATCH" --dir "$LOCAL/sift/" --files "$FILES" --rank "$RANK" \
  --memory "$MEMORY" --threads "$THREADS" --output "$OUTPUT" "${RESUME[@]}"
