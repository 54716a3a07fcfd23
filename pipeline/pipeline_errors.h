// The errors of the out-of-core pipeline itself, told apart by type. Each
// carries what it is about, so that a front end can word its own message;
// what() is tessbatch's wording.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tess {

// The first fileCount descriptor files of dir hold no point (none found, or
// all empty).
class NoPointsError : public std::runtime_error {
  public:
    NoPointsError(const std::string& dir, int32_t fileCount);
    const std::string& dir() const { return dir_; }
    int32_t fileCount() const { return fileCount_; }

  private:
    std::string dir_;
    int32_t fileCount_;
};

// The descriptor files of dir hold more than 2^31 - 1 points (total).
class TooManyPointsError : public std::runtime_error {
  public:
    TooManyPointsError(const std::string& dir, int64_t total);
    const std::string& dir() const { return dir_; }
    int64_t total() const { return total_; }

  private:
    std::string dir_;
    int64_t total_;
};

// No gamma could be chosen from the points of dir: reason says why (fewer
// than 2 points, or a mean distance that is not a positive finite number).
class AutoGammaError : public std::runtime_error {
  public:
    AutoGammaError(const std::string& dir, const std::string& reason);
};

// What the pipeline allocates, stage by stage.
enum class PipelineAllocation {
    PathList,
    StreamList,
    LineCounts,
    Factor,
    PointCache,
    WorkingArrays
};

// An allocation of the pipeline that failed: the system refused it
// (std::bad_alloc), it exceeds what a vector can hold (std::length_error,
// tooLarge()), or it was refused beforehand as more than the memory the
// system has available (needed() and available() in bytes, else -1). For
// the factor G, its n x maxRank shape.
class OutOfMemoryError : public std::runtime_error {
  public:
    explicit OutOfMemoryError(PipelineAllocation allocation, bool tooLarge = false);
    OutOfMemoryError(int32_t n, int32_t maxRank, bool tooLarge);
    // Refused beforehand: needed bytes above the available ones.
    OutOfMemoryError(PipelineAllocation allocation, int32_t n, int32_t maxRank, double needed,
                     int64_t available);
    double needed() const { return needed_; }
    int64_t available() const { return available_; }
    PipelineAllocation allocation() const { return allocation_; }
    bool tooLarge() const { return tooLarge_; }
    int32_t factorRows() const { return n_; }
    int32_t factorColumns() const { return maxRank_; }

  private:
    PipelineAllocation allocation_;
    bool tooLarge_;
    int32_t n_ = 0;
    int32_t maxRank_ = 0;
    double needed_ = -1;
    int64_t available_ = -1;
};

}  // namespace tess
