// The settings of one tessbatch run, with the built-in defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checkpoint_file.h"
#include "memory_budget.h"
#include "pivot_settings.h"
#include "scratch_store.h"

namespace tess {

enum class ResultFormat { Text, Npy };

struct BatchSettings {
    // Joined to each file name without a separator, hence the closing "/".
    std::string descriptorDir = "lala/";
    int32_t fileCount = 20;
    int32_t maxRank = 50;
    MemoryBudget memory;
    float gamma = 0.5f;
    bool autoGamma = false;  // --gamma auto: chosen from the points, gamma unused
    float tolerance = 0.0f;
    std::string outputDir = "output";
    ResultFormat format = ResultFormat::Text;
    bool quiet = false;             // no per-iteration progress lines
    bool progress = false;          // one progress line in place of the iteration lines
    std::string report;             // the run report's path, "" for none
    PivotSettings pivot;            // --pivot, --seed and --lookahead
    bool lookaheadGiven = false;    // --lookahead given: the passes are shown
    int threads = 0;                // threads to compute with; 0: threadCount()'s own choice
    CheckpointSettings checkpoint;  // --checkpoint, --checkpoint-every, --resume
    // --input: binary input files in point order, read in place of the folder
    // (then "", with fileCount the number of inputs); --input-format: their
    // format, "" for each file's extension.
    std::vector<std::string> inputs;
    std::string inputFormat;
    ScratchSettings scratch;  // --scratch DIR|none
};

// The pivot file "<outputDir>/P_<fileCount>" and the factor file
// "<outputDir>/G_<fileCount>", with ".npy" for the npy format. No "/" is
// added after an outputDir that already ends with one.
// True when the closing line and the report show the passes over the
// points: with --lookahead given, and for the accelerated rule, whose
// passes are what it saves.
inline bool showsPasses(const BatchSettings& s) {
    return s.lookaheadGiven || s.pivot.kind == PivotKind::Accelerated;
}

std::string pivotFilePath(const BatchSettings& s);
std::string factorFilePath(const BatchSettings& s);

}  // namespace tess
