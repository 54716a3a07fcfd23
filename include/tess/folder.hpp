/// @file folder.hpp
/// Descriptor folders: the out-of-core factorisation that tessbatch runs,
/// and the points read into memory.
///
/// A folder holds descriptor files numbered 1 to files (NAMEnnn?sift_data),
/// one point a line of integers. The folder string is a prefix joined to
/// each file name without a separator: "data/" names the folder data.
///
/// The library writes nothing to the terminal: each line that tessbatch
/// would print for the stages (the path list, the files, the counts, the
/// cache size, warnings) goes to FolderSettings::messages, or nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace tess {

/// The settings of factorFolder, tessbatch's defaults unless said otherwise.
struct FolderSettings {
    /// The most columns of the factor.
    int32_t maxRank = 50;
    /// The memory budget in bytes for the factor and the point cache
    /// (tessbatch --memory); a whole number of gigabytes (10^9 bytes) is
    /// used as tessbatch uses one.
    int64_t memoryBytes = 14'000'000'000;
    /// The kernel parameter, rounded to single precision; empty: chosen from
    /// the points as autoGamma does (the first 1000 in folder order).
    std::optional<float> gamma = 0.5f;
    /// Stop once the residual trace is not above this bound.
    float tol = 0.0f;
    /// How each pivot is chosen.
    PivotRule pivot = PivotRule::Greedy;
    /// The random rule's draws depend on this and on nothing else.
    uint64_t seed = 0;
    /// Called before column k (0-based) with maxRank and the residual trace
    /// left (n before the first); not called when empty. Runs on the calling
    /// thread; an exception it throws ends the factorisation and is passed
    /// on.
    std::function<void(int32_t k, int32_t maxRank, float trace)> progress;
    /// Each line that tessbatch would print (the file list, counts, cache
    /// size, warnings, the chosen gamma), without its newline; the lines
    /// are dropped when empty. Must not throw.
    std::function<void(const std::string& line)> messages;
};

/// The factor of a descriptor folder: what tessbatch writes to P and G.
struct FolderFactor {
    /// The path of each file number 1 to files ("" where there is none).
    std::vector<std::string> paths;
    /// Points factored, in folder order (file by file, line by line).
    int64_t n = 0;
    /// The feature size.
    int32_t m = 0;
    /// Columns computed.
    int32_t rank = 0;
    /// The gamma used, given or chosen.
    float gamma = 0.0f;
    /// The residual trace left after the last column.
    float trace = 0.0f;
    /// n x rank, column-major: row j, column t at t * n + j, for point
    /// order[j].
    std::vector<double> G;
    /// n entries, 0-based point indices in folder order (tessbatch's P less
    /// 1): the first rank are the pivots in the order they were chosen.
    std::vector<int64_t> order;
};

/// The points of a descriptor folder in memory.
struct FolderPoints {
    /// The path of each file number 1 to files ("" where there is none).
    std::vector<std::string> paths;
    /// Points read, in folder order.
    int64_t n = 0;
    /// The feature size.
    int32_t m = 0;
    /// n x m values, point-major.
    std::vector<double> X;
};

/// Factors the chi-squared kernel matrix of the points of the descriptor
/// files 1 to @p files of @p folder out of core, as tessbatch --dir folder
/// --files files does (bit for bit the same P and G), with at most
/// settings.memoryBytes for the factor and the point cache. Uses the
/// threads that TESS_THREADS names.
/// @throws std::invalid_argument files or settings.maxRank below 0,
///   settings.memoryBytes below 0, a bad TESS_THREADS or TESS_SIMD.
/// @throws FolderError the folder cannot be listed, a file cannot be read,
///   a malformed or missing line (path() and line() name it), no points,
///   more than 2^31 - 1, no gamma to choose from the points.
/// @throws MemoryError the factor, the cache or the working arrays do not
///   fit the memory available.
/// @throws whatever settings.progress throws.
FolderFactor factorFolder(const std::string& folder, int32_t files,
                          const FolderSettings& settings = {});

/// Reads the points of the descriptor files 1 to @p files of @p folder, as
/// factorFolder reads them. @p messages receives the lines tessbatch would
/// print while listing and counting the files (dropped when empty).
/// @throws std::invalid_argument files below 0, a bad TESS_THREADS.
/// @throws FolderError as factorFolder.
/// @throws std::bad_alloc
FolderPoints readFolder(const std::string& folder, int32_t files,
                        const std::function<void(const std::string& line)>& messages = {});

}  // namespace tess
