#include "batch_ranks.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "batch_progress.h"
#include "npy_file.h"
#include "npy_ranks.h"
#include "rank_pipeline.h"
#include "result_files.h"

namespace tess {
namespace {

// A result file on rank 0 written in pieces. The first failure is kept and
// later pieces are dropped, so that the other ranks' pieces are still taken.
class RootFile {
  public:
    RootFile(const std::string& path, ResultFormat format, const std::string& npyHeader) {
        guard([&] {
            if (format == ResultFormat::Npy) {
                npy_ = std::make_unique<AtomicFile>(path);
                npy_->write(npyHeader);
            } else {
                text_ = std::make_unique<ResultFile>(path);
            }
        });
    }
    template <class T>
    void append(const T* values, size_t count) {
        guard([&] {
            if (npy_)
                appendNpyValues(*npy_, values, count);
            else
                text_->appendValues(values, count);
        });
    }
    void commit() {
        guard([&] {
            if (npy_)
                npy_->commit();
            else
                text_->commit();
        });
    }
    const std::string& failure() const { return failure_; }
    bool failed() const { return failed_; }

  private:
    template <class Work>
    void guard(Work&& work) {
        if (failed_) return;
        try {
            work();
        } catch (const std::exception& e) {
            failed_ = true;
            failure_ = e.what();
        }
    }

    std::unique_ptr<AtomicFile> npy_;
    std::unique_ptr<ResultFile> text_;
    bool failed_ = false;
    std::string failure_;
};

int64_t rowsOf(const RankFactor& f, int32_t rank) {
    return f.starts[static_cast<size_t>(rank) + 1] - f.starts[static_cast<size_t>(rank)];
}

void writePivots(const RankFactor& f, const BatchSettings& s, MpiCollective& c) {
    std::string failure;
    bool failed = false;
    if (c.rank() == 0) {
        RootFile file(pivotFilePath(s), s.format, npyHeader("<i4", false, {f.n}));
        file.append(f.block.P.data(), f.block.P.size());
        std::vector<int32_t> piece;
        for (int32_t r = 1; r < c.size(); ++r) {
            piece.resize(static_cast<size_t>(rowsOf(f, r)));
            c.receiveAt(piece.data(), rowsOf(f, r), r);
            file.append(piece.data(), piece.size());
        }
        file.commit();
        failed = file.failed();
        failure = file.failure();
    } else {
        c.sendToRoot(f.block.P.data(), f.block.rows);
    }
    agreeOnFailure(c, failed ? 0 : -1, failure);
}

// G column after column, each column's rows rank after rank (position order):
// .npy written by every rank at its offsets, text gathered through rank 0
// (its values have no fixed width).
void writeFactor(const RankFactor& f, const BatchSettings& s, MpiCollective& c) {
    if (s.format == ResultFormat::Npy) {
        const FactorRows mine{f.block.G.data() + s.maxRank, f.block.stride, f.block.rows,
                              f.starts[static_cast<size_t>(c.rank())]};
        writeFactorNpyOverRanks(factorFilePath(s), mine, f.n, s.maxRank, c);
        return;
    }
    std::string failure;
    bool failed = false;
    const int32_t maxRank = s.maxRank;
    const double* G = f.block.G.data();
    if (c.rank() == 0) {
        RootFile file(factorFilePath(s), s.format, "");
        std::vector<double> piece;
        for (int32_t t = 0; t < maxRank; ++t) {
            file.append(G + t * f.block.stride + maxRank, static_cast<size_t>(f.block.rows));
            for (int32_t r = 1; r < c.size(); ++r) {
                piece.resize(static_cast<size_t>(rowsOf(f, r)));
                c.receive(piece.data(), rowsOf(f, r), r);
                file.append(piece.data(), piece.size());
            }
        }
        file.commit();
        failed = file.failed();
        failure = file.failure();
    } else {
        for (int32_t t = 0; t < maxRank; ++t)
            c.send(G + t * f.block.stride + maxRank, f.block.rows, 0);
    }
    agreeOnFailure(c, failed ? 0 : -1, failure);
}

}  // namespace

RootSpeaks::RootSpeaks(const MpiCollective& c) : muted_(c.rank() != 0) {
    if (!muted_) return;
    out_ = std::cout.rdbuf(nullptr);
    err_ = std::cerr.rdbuf(nullptr);
}

RootSpeaks::~RootSpeaks() {
    if (!muted_) return;
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
}

void runBatchOverRanks(const BatchSettings& s, MpiCollective& c) {
    std::ostream& err = std::cerr;
    ErrorStreamProgress progress(err);
    const RankFactor f = factorOverRanks(pipelineSettings(s), progress, c);

    err << "writing P | size =" << f.n << std::endl;
    writePivots(f, s, c);
    err << "done" << std::endl;

    err << "writing G | size =" << int64_t{f.n} * s.maxRank << std::endl;
    writeFactor(f, s, c);
    err << "done" << std::endl;
}

}  // namespace tess
