// The run report of tessbatch --report: one JSON object describing a run,
// written after the result files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor_pipeline.h"
#include "run_recorder.h"

namespace tess {

// The settings as the run used them.
struct ReportSettings {
    std::string folder;
    int32_t files = 0;
    int32_t rank = 0;    // the maximum rank
    std::string budget;  // gigabytes, an exact decimal ("14", "0.5")
    bool autoGamma = false;
    float tolerance = 0.0f;
    int32_t threads = 1;   // the threads the run may compute with (threadCount())
    std::string simdPath;  // the instruction-set path the run took (activeSimdPathName())
    std::string output;
    std::string format;     // "text" or "npy"
    int32_t ranks = 1;      // the ranks the run was split over
    int32_t lookahead = 0;  // --lookahead as given, 0 when it was not
    bool passes = false;    // the passes are reported without a lookahead (--pivot accelerated)
    // Over ranks, the peak memory of all ranks added up (-1: not known).
    int64_t peakBytesSum = -1;
};

// The report as JSON text ending with a newline:
//   settings {folder, files, rank, budget_gigabytes, gamma (as used, chosen
//     or given), gamma_auto, tolerance, threads, simd_path, output, format},
//   n, M, K (cached points), reached_rank,
//   residual_trace [the trace after r columns, r = 0 .. reached_rank],
//   residual_ratio (the last trace / n),
//   stage_seconds {name: elapsed seconds, for each step the recorder holds},
//   peak_rss_bytes (over ranks the largest rank's, then ranks and
//     peak_rss_bytes_all_ranks, the sum),
//   results [{name, path, bytes, sha256}] for each of resultFiles;
//   with a lookahead given, settings.lookahead and passes (the passes over
//   the points); passes too with settings.passes.
// Single-precision values are written with %.9g (they read back as the same
// float), seconds with %.6f, whole values as integers, non-finite ones as
// null. Names and paths are their bytes as UTF-8; a byte that is not part of
// valid UTF-8 is written \udcXX (XX its value: Python's surrogateescape,
// so os.fsencode of the string read back gives the bytes again), so the
// report is valid JSON for any folder name. Reads each result file once for its
// digest; throws std::runtime_error naming a file that cannot be read.
std::string reportJson(const ReportSettings& s, const DescriptorFactor& f,
                       const RunRecorder& recorder, const std::vector<std::string>& resultFiles,
                       int64_t peakBytes);

// Writes json to path under a temporary name, renamed when complete. Throws
// std::runtime_error "cannot write result file 'PATH': reason".
void writeReport(const std::string& path, const std::string& json);

}  // namespace tess
