// One tessbatch run over MPI ranks (mpirun -np R tessbatch ...): the same
// standard output, standard error and result files as one process.
#pragma once

#include <streambuf>

#include "batch_settings.h"
#include "mpi_collective.h"

namespace tess {

// A stream buffer that takes every character and keeps none.
class DiscardBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Mutes standard output and standard error of every rank but 0 for as long
// as it lives (their writes succeed and go nowhere).
class RootSpeaks {
  public:
    explicit RootSpeaks(const MpiCollective& c);
    ~RootSpeaks();
    RootSpeaks(const RootSpeaks&) = delete;
    RootSpeaks& operator=(const RootSpeaks&) = delete;

  private:
    DiscardBuffer discard_;
    std::streambuf* out_ = nullptr;
    std::streambuf* err_ = nullptr;
    bool muted_ = false;
};

// runBatch over the ranks of c (factorOverRanks): rank 0 writes the lines
// one process writes, gathers P into its file, and G in text column by
// column; a .npy G is written by every rank at its offsets
// (writeFactorNpyOverRanks). Result files are renamed only when complete. Throws on every rank,
// with the one-process message, when any rank fails.
void runBatchOverRanks(const BatchSettings& s, MpiCollective& c);

}  // namespace tess
