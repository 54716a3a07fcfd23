#include "batch_ranks.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch_run.h"
#include "batch_steps.h"
#include "npy_file.h"
#include "npy_ranks.h"
#include "progress_fanout.h"
#include "progress_meter.h"
#include "rank_pipeline.h"
#include "result_claim.h"
#include "result_files.h"
#include "result_set.h"

namespace tess {
namespace {

// Runs work on rank 0 only and agrees on its outcome: every rank throws
// RankFailure with rank 0's message when it failed.
template <class Work>
void onRoot(MpiCollective& c, Work&& work) {
    std::string message;
    bool failed = false;
    if (c.rank() == 0) {
        try {
            work();
        } catch (const std::exception& e) {
            failed = true;
            message = e.what();
        }
    }
    agreeOnFailure(c, failed ? 0 : -1, message);
}

// A result file on rank 0 written in pieces, finished on disk but not yet
// renamed. The first failure is kept and later pieces are dropped, so that
// the other ranks' pieces are still taken.
class RootFile {
  public:
    RootFile(const std::string& path, ResultFormat format, const std::string& npyHeader) {
        guard([&] {
            file_.emplace(path);
            if (format == ResultFormat::Npy)
                file_->write(npyHeader);
            else
                text_ = std::make_unique<ResultText>(*file_);
        });
    }
    template <class T>
    void append(const T* values, size_t count) {
        guard([&] {
            if (text_)
                text_->appendValues(values, count);
            else
                appendNpyValues(*file_, values, count);
        });
    }
    // Writes what is queued and closes the file; rethrows the first failure.
    void finish() {
        guard([&] {
            if (text_) text_->flush();
            file_->finish();
        });
        if (!failure_.empty()) throw std::runtime_error(failure_);
    }
    AtomicFile& file() { return *file_; }

  private:
    template <class Work>
    void guard(Work&& work) {
        if (!failure_.empty()) return;
        try {
            work();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }

    std::optional<AtomicFile> file_;
    std::unique_ptr<ResultText> text_;
    std::string failure_;
};

int64_t rowsOf(const RankFactor& f, int32_t rank) {
    return f.starts[static_cast<size_t>(rank) + 1] - f.starts[static_cast<size_t>(rank)];
}

// P, rank after rank, into file (rank 0's).
void gatherPivots(const RankFactor& f, RootFile* file, MpiCollective& c) {
    if (c.rank() != 0) {
        c.sendToRoot(f.block.P.data(), f.block.rows);
        return;
    }
    file->append(f.block.P.data(), f.block.P.size());
    std::vector<int32_t> piece;
    for (int32_t r = 1; r < c.size(); ++r) {
        piece.resize(static_cast<size_t>(rowsOf(f, r)));
        c.receiveAt(piece.data(), rowsOf(f, r), r);
        file->append(piece.data(), piece.size());
    }
}

// G in text, column after column, each column's rows rank after rank.
void gatherFactor(const RankFactor& f, int32_t maxRank, RootFile* file, MpiCollective& c) {
    const double* G = f.block.G.data() + maxRank;
    if (c.rank() != 0) {
        for (int32_t t = 0; t < maxRank; ++t) c.send(G + t * f.block.stride, f.block.rows, 0);
        return;
    }
    std::vector<double> piece;
    for (int32_t t = 0; t < maxRank; ++t) {
        file->append(G + t * f.block.stride, static_cast<size_t>(f.block.rows));
        for (int32_t r = 1; r < c.size(); ++r) {
            piece.resize(static_cast<size_t>(rowsOf(f, r)));
            c.receive(piece.data(), rowsOf(f, r), r);
            file->append(piece.data(), piece.size());
        }
    }
}

// The NaN and infinite entries of the whole G, on rank 0: the counts
// summed, the lowest flat index (column-major over all n rows).
NonFiniteValues nonFiniteOverRanks(const RankFactor& f, int32_t maxRank, MpiCollective& c) {
    int64_t count = 0;
    int64_t first = INT64_MAX;
    const int64_t lo = f.starts[static_cast<size_t>(c.rank())];
    for (int32_t t = 0; t < maxRank; ++t) {
        const double* col = f.block.G.data() + t * f.block.stride + maxRank;
        for (int64_t i = 0; i < f.block.rows; ++i) {
            if (std::isfinite(col[i])) continue;
            ++count;
            first = std::min(first, int64_t{t} * f.n + lo + i);
        }
    }
    NonFiniteValues all;
    MPI_Reduce(&count, &all.count, 1, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(&first, &all.first, 1, MPI_INT64_T, MPI_MIN, 0, MPI_COMM_WORLD);
    if (all.count == 0) all.first = -1;
    return all;
}

}  // namespace

RootSpeaks::RootSpeaks(const MpiCollective& c) : muted_(c.rank() != 0) {
    if (!muted_) return;
    out_ = std::cout.rdbuf(&discard_);
    err_ = std::cerr.rdbuf(&discard_);
}

RootSpeaks::~RootSpeaks() {
    if (!muted_) return;
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
}

void runBatchOverRanks(const BatchSettings& s, MpiCollective& c) {
    std::ostream& err = std::cerr;
    if (!s.report.empty())
        throw std::invalid_argument("--report is not available over MPI ranks yet");
    if (s.autoGamma)
        throw std::invalid_argument("--gamma auto is not available over MPI ranks yet");
    // Rank 0 holds the output folder and the lock of the result names, as
    // one process does, before any descriptor file is read.
    std::optional<ResultClaim> claim;
    onRoot(c, [&] {
        makeOutputFolder(s.outputDir);
        claim.emplace(std::vector<std::string>{pivotFilePath(s), factorFilePath(s)});
        tellClaimNote(*claim, err);
    });
    ErrorStreamProgress lines(err, !s.quiet && !s.progress);
    std::unique_ptr<ProgressMeter> meter;
    if (s.progress && c.rank() == 0)
        meter = std::make_unique<ProgressMeter>(err, isatty(STDERR_FILENO) == 1);
    // The meter first: it closes its line before the stage's "done".
    ProgressFanout progress{meter.get(), &lines};
    const RankFactor f = factorOverRanks(pipelineSettings(s, false), progress, c);
    const bool npy = s.format == ResultFormat::Npy;

    // P then G, each finished on disk before either replaces its target.
    err << "writing P | size =" << f.n << std::endl;
    std::optional<RootFile> pivot, factor;
    if (c.rank() == 0) pivot.emplace(pivotFilePath(s), s.format, npyHeader("<i4", false, {f.n}));
    gatherPivots(f, pivot ? &*pivot : nullptr, c);
    onRoot(c, [&] { pivot->finish(); });
    err << "done" << std::endl;

    err << "writing G | size =" << int64_t{f.n} * s.maxRank << std::endl;
    const std::string header = npyHeader("<f8", true, {int64_t{f.n}, int64_t{s.maxRank}});
    if (c.rank() == 0) factor.emplace(factorFilePath(s), s.format, header);
    if (npy) {
        // Every rank writes its rows into the finished header-only file.
        onRoot(c, [&] { factor->finish(); });
        const FactorRows mine{f.block.G.data() + s.maxRank, f.block.stride, f.block.rows,
                              f.starts[static_cast<size_t>(c.rank())]};
        const std::string temporary =
            c.broadcastText(factor ? factor->file().temporaryPath() : "", 0);
        writeFactorRows(temporary, factorFilePath(s), static_cast<int64_t>(header.size()), mine,
                        f.n, s.maxRank, c);
    } else {
        gatherFactor(f, s.maxRank, factor ? &*factor : nullptr, c);
        onRoot(c, [&] { factor->finish(); });
    }
    onRoot(c, [&] { publishAll({&pivot->file(), &factor->file()}); });
    err << "done" << std::endl;

    const NonFiniteValues bad = nonFiniteOverRanks(f, s.maxRank, c);
    if (c.rank() != 0) return;
    warnNonFinite(err, bad, f.n);
    DescriptorFactor summary;  // what the closing lines read
    summary.n = f.n;
    summary.rank = f.block.rank;
    summary.trace = f.block.trace;
    summary.gamma = s.gamma;
    if (s.progress) writeReachedRank(summary, err);
    if (gammaLooksTooLarge(summary)) warnLargeGamma(summary, err);
}

}  // namespace tess
