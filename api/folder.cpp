// The descriptor folders of the public interface over the out-of-core
// pipeline (factorDescriptorDir) and the store.
#include "tess/folder.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "arguments.h"
#include "descriptor_errors.h"
#include "descriptor_files.h"
#include "descriptor_pipeline.h"
#include "file_naming.h"
#include "point_access.h"
#include "tess/errors.hpp"

namespace tess {
namespace {

// The lines of the stages, to a callback of the caller's.
class MessageLines : public LineSink {
  public:
    explicit MessageLines(const std::function<void(const std::string&)>& messages)
        : messages_(messages) {}
    void line(LineStream, const std::string& text) override {
        if (messages_) messages_(text);
    }

  private:
    const std::function<void(const std::string&)>& messages_;
};

// The pipeline's reports reduced to the callbacks of the settings: the
// stages' lines to messages, the columns to progress; the stages go
// unreported.
class ColumnRelay : public PipelineProgress {
  public:
    explicit ColumnRelay(const FolderSettings& s) : s_(s), lines_(s.messages) {}
    void line(LineStream stream, const std::string& text) override { lines_.line(stream, text); }
    void stageBegin(PipelineStage, const std::string&) override {}
    void stageEnd(PipelineStage) override {}
    void stageFailed(PipelineStage) override {}
    void iteration(int32_t k, int32_t maxRank, float trace) override {
        if (s_.progress) s_.progress(k, maxRank, trace);
    }

  private:
    const FolderSettings& s_;
    MessageLines lines_;
};

// The budget of memoryBytes as tessbatch --memory gives it: whole gigabytes
// as such, any other size as its exact decimal number of gigabytes.
MemoryBudget budgetOf(int64_t bytes) {
    constexpr int64_t kGigabyte = 1000000000;
    if (bytes % kGigabyte == 0 && bytes / kGigabyte <= INT32_MAX)
        return wholeGigabytes(static_cast<int32_t>(bytes / kGigabyte));
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(bytes % kGigabyte));
    std::string digits = fraction;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    MemoryBudget budget;
    budget.gigabytes = std::to_string(bytes / kGigabyte) + "." + digits;
    budget.bytes = static_cast<double>(bytes);
    return budget;
}

// work() with the core's typed errors as the public ones.
template <class Work>
auto withPublicErrors(const std::string& folder, Work&& work) {
    try {
        return work();
    } catch (const DescriptorFileError& e) {
        throw FolderError(e.what(), e.path(), e.line());
    } catch (const DirectoryListError& e) {
        throw FolderError(e.what(), e.dir(), 0);
    } catch (const NoPointsError& e) {
        throw FolderError(e.what(), e.dir(), 0);
    } catch (const TooManyPointsError& e) {
        throw FolderError(e.what(), e.dir(), 0);
    } catch (const AutoGammaError& e) {
        throw FolderError(e.what(), folder, 0);
    } catch (const OutOfMemoryError& e) {
        throw MemoryError(e.what(), e.needed(), e.available());
    }
}

}  // namespace

FolderFactor factorFolder(const std::string& folder, int32_t files,
                          const FolderSettings& settings) {
    api::pointCount(files, "files");
    api::pointCount(settings.maxRank, "maxRank");
    if (settings.memoryBytes < 0)
        throw std::invalid_argument("memoryBytes must not be negative, got " +
                                    std::to_string(settings.memoryBytes));
    PipelineSettings s;
    s.descriptorDir = folder;
    s.fileCount = files;
    s.maxRank = settings.maxRank;
    s.memory = budgetOf(settings.memoryBytes);
    s.autoGamma = !settings.gamma;
    if (settings.gamma) s.gamma = *settings.gamma;
    s.tolerance = settings.tol;
    s.quiet = !settings.progress;
    s.pivot = api::pivotSettings(settings.pivot, settings.seed);
    ColumnRelay relay(settings);
    DescriptorFactor d = withPublicErrors(folder, [&] { return factorDescriptorDir(s, relay); });
    FolderFactor f;
    f.paths = std::move(d.paths);
    f.n = d.n;
    f.m = d.M;
    f.rank = d.rank;
    f.gamma = d.gamma;
    f.trace = d.trace;
    f.G = std::move(d.G);
    f.G.resize(static_cast<size_t>(d.n) * static_cast<size_t>(d.rank));
    f.G.shrink_to_fit();
    f.order.assign(d.P.begin(), d.P.end());
    for (int64_t& p : f.order) p -= 1;  // the pipeline's P is 1-based
    return f;
}

FolderPoints readFolder(const std::string& folder, int32_t files,
                        const std::function<void(const std::string& line)>& messages) {
    api::pointCount(files, "files");
    return withPublicErrors(folder, [&] {
        MessageLines lines(messages);
        DescriptorPoints read = readDescriptorPoints(folder, files, lines);
        FolderPoints points;
        points.paths = std::move(read.paths);
        points.n = read.n;
        points.m = read.M;
        points.X = std::move(read.X);
        return points;
    });
}

}  // namespace tess
