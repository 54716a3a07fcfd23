/*
 * Times steps one at a time and collects the residual traces. The running step's name and start
 * wait in a single pair of members until end() appends the entry, so steps cannot nest; pipeline
 * stages go through the same pair, and stageFailed adds no entry.
 */
#include "run_recorder.h"

namespace tess {

const char* stageName(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::ListFiles:
            return "list_files";
        case PipelineStage::OpenFiles:
            return "open_files";
        case PipelineStage::CountLines:
            return "count_lines";
        case PipelineStage::FillCache:
            return "fill_cache";
        case PipelineStage::ChooseGamma:
            return "choose_gamma";
        case PipelineStage::Factor:
            return "factor";
    }
    return "?";
}

void RunRecorder::begin(const std::string& name) {
    current_ = name;
    started_ = Clock::now();
}

void RunRecorder::end() {
    const std::chrono::duration<double> elapsed = Clock::now() - started_;
    steps_.emplace_back(current_, elapsed.count());
}

void RunRecorder::stageBegin(PipelineStage stage, const std::string&) {
    begin(stageName(stage));
}

void RunRecorder::stageEnd(PipelineStage) {
    end();
}

void RunRecorder::stageFailed(PipelineStage) {}

void RunRecorder::iteration(int32_t k, int32_t, float trace) {
    // Puts the trace at index k and drops entries above it: after k = 5, a call with k = 2 leaves
    // three.
    traces_.resize(static_cast<size_t>(k) + 1);
    traces_.back() = trace;
}

void RunRecorder::finished(int32_t rank, float trace) {
    traces_.resize(static_cast<size_t>(rank) + 1);
    traces_.back() = trace;
    rank_ = rank;
}

}  // namespace tess
