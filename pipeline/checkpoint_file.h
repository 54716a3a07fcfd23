// Checkpoints of a long factorisation: the round loop's state written to a
// file every so often, so that a run that was stopped (a signal, a kill, the
// machine) goes on from there with --resume to the bytes of a run that never
// stopped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_factor.h"
#include "round_collective.h"

namespace tess {

// When and where checkpoints are written, and the one to go on from.
struct CheckpointSettings {
    std::string path;             // written when not empty (over R > 1 ranks: PATH.r for rank r)
    int32_t everyColumns = 0;     // after every so many columns (0: by time)
    double everySeconds = 600.0;  // else after so many seconds since the last one
    std::string resumePath;       // the checkpoint to go on from, "" for none
};

// A checkpoint that cannot be written, read, or used for this run; what()
// names the file and the reason ("checkpoint 'PATH': ...").
class CheckpointError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file of rank `rank` of `ranks` for a checkpoint path.
std::string checkpointFile(const std::string& path, int32_t rank, int32_t ranks);

// What a checkpoint must agree with to be used: the settings that the
// results depend on and the input files (path, size, modification time),
// as text, one "name value" line each. Reads the files' metadata.
std::string checkpointIdentity(const std::vector<std::string>& settingLines,
                               const std::vector<std::string>& paths);

// The checkpoints of one run: the state after every due round, written
// atomically (under a temporary name, on disk, then renamed) to this rank's
// file. Over ranks the time is rank 0's, and every rank fails when one
// cannot write its file (CheckpointError).
class FileCheckpoints : public RoundCheckpoints {
  public:
    FileCheckpoints(const CheckpointSettings& s, std::string identity, RoundCollective& c);
    bool due(int32_t k) override;
    void save(const RoundState& state, const double* G, int64_t stride) override;

  private:
    CheckpointSettings s_;
    std::string identity_;
    RoundCollective& c_;
    double last_;  // the clock when the run started or the last checkpoint was written
};

// Reads this rank's file of the checkpoint path (or the one before it,
// PATH.prev, when that holds the newest round every rank of c has), checks
// that it was written with this identity and layout, and fills state and
// G's columns 0..state.k-1 (G laid out as layout, maxRank columns). Throws
// CheckpointError naming the file, on every rank when one fails: missing,
// unreadable, damaged or cut short, or written for other settings or
// inputs (the first line that differs).
RoundState readCheckpoint(const std::string& path, RoundCollective& c, const std::string& identity,
                          const BlockLayout& layout, int32_t maxRank, std::vector<double>& G);

// Removes this rank's file of a checkpoint path, if it is there (a run
// that ends with its results needs it no more).
void removeCheckpoint(const std::string& path, int32_t rank, int32_t ranks);

}  // namespace tess
