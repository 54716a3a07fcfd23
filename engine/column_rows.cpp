#include "column_rows.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <utility>

#include "chi2_single.h"
#include "column_update.h"
#include "descriptor_errors.h"
#include "point_access.h"

namespace tess {
namespace {

// Points ahead whose cached bytes are fetched while a point is converted.
constexpr int32_t kAhead = 24;

}  // namespace

FileSpans fileSpans(const std::vector<int32_t>& lineCounts, size_t streamCount, int64_t cached) {
    FileSpans spans;
    int64_t first = 0;
    for (size_t f = 0; f < lineCounts.size(); ++f) {
        spans.first.push_back(first);
        first += lineCounts[f];
        if (lineCounts[f] > 0 && first > cached && f < streamCount)
            spans.uncached.push_back(static_cast<int32_t>(f));
    }
    return spans;
}

int32_t lowestRowPosition(const ColumnRows& c, int64_t first, int64_t from, int64_t to) {
    int32_t lowest = INT32_MAX;
    for (int64_t r = from; r < to; ++r) {
        const int32_t pos = (*c.positionOf)[static_cast<size_t>(first + r)];
        if (pos >= c.begin && pos < lowest) lowest = pos;
    }
    return lowest;
}

ColumnWorker::ColumnWorker(int32_t M)
    : buffers_(2 * static_cast<size_t>(kBatch) * static_cast<size_t>(M)), M_(M) {}

void ColumnWorker::cachedRows(const std::vector<int32_t>& order, const CachedPoints& cache,
                              int32_t begin, int32_t end, const double* pivot, float gamma,
                              double* col) {
    Batch batches[2];
    int32_t next = begin;
    auto gather = [&](Batch& b) {
        double* buffers = buffers_.data() + (&b == &batches[0] ? 0 : int64_t{kBatch} * M_);
        b.count = 0;
        for (; b.count < kBatch && next < end; ++next) {
            const int32_t g = order[static_cast<size_t>(next)];
            if (g < 0 || g >= cache.count) continue;
            if (next + kAhead < end) cache.prefetch(order[static_cast<size_t>(next + kAhead)]);
            b.points[b.count] = cache.point(g, buffers + static_cast<int64_t>(b.count) * M_);
            b.positions[b.count++] = next;
        }
    };
    Batch* current = &batches[0];
    Batch* upcoming = &batches[1];
    gather(*current);
    while (current->count > 0) {
        gather(*upcoming);
        compute(*current, pivot, gamma, col, upcoming);
        std::swap(current, upcoming);
    }
}

void ColumnWorker::fileRows(const ColumnRows& c, int32_t f, FirstError& errors, int thread) {
    DescriptorFile& file = *(*c.streams)[static_cast<size_t>(f)];
    if (file.binary) return binaryRows(c, f, errors, thread);
    const int64_t first = c.spans->first[static_cast<size_t>(f)];
    const int32_t count = (*c.lineCounts)[static_cast<size_t>(f)];
    const int64_t skip = std::max<int64_t>(0, c.cached->count - first);
    const std::vector<int32_t>& positionOf = *c.positionOf;
    double* col = c.G + int64_t{c.k} * c.stride + c.rowOffset;
    scanner_.start(file.in);
    Batch b;
    std::string_view line;
    for (int64_t l = 0; l < count; ++l) {
        if (!scanner_.next(line)) {
            const int32_t lowest = lowestRowPosition(c, first, std::max(l, skip), count);
            if (lowest != INT32_MAX)
                errors.record(thread, lowest,
                              std::make_exception_ptr(linesEndError(file, l, count)));
            break;
        }
        if (l < skip) continue;
        const int32_t pos = positionOf[static_cast<size_t>(first + l)];
        if (pos < c.begin) continue;  // a pivot, never read again, or a point held elsewhere
        try {
            parseFileLine(file, l + 1, line, nextSlot(b), M_);
        } catch (const DescriptorFileError&) {
            errors.record(thread, pos, std::current_exception());
            continue;
        }
        add(b, pos, c, col);
    }
    if (b.count > 0) computeWidth(b, c, col);
    rewindStream(file.in);
}

void ColumnWorker::compute(const Batch& b, const double* pivot, float gamma, double* col,
                           const Batch* upcoming) {
    double out[kBatch];
    chi2KernelBatch(pivot, b.points, b.count, M_, gamma, out, upcoming ? upcoming->points : nullptr,
                    upcoming ? upcoming->count : 0);
    for (int32_t j = 0; j < b.count; ++j) col[b.positions[j]] = out[j];
}

void computeColumnRows(const ThreadTeam& team, ColumnWorker& worker, const ColumnRows& c,
                       FirstError& errors) {
    double* col = c.G + int64_t{c.k} * c.stride + c.rowOffset;
    if (c.width > 0) {
        team.forEachBlock(c.begin, c.end, [&](const RowRange& rows) {
            for (int32_t w = 0; w < c.width; ++w)
                worker.cachedRows(*c.order, *c.cached, rows.begin, rows.end,
                                  c.pivot + int64_t{w} * c.cached->M, c.gamma, col + w * c.stride);
        });
        const std::vector<int32_t>& uncached = c.spans->uncached;
        team.forEachDynamic(static_cast<int64_t>(uncached.size()), [&](int64_t i) {
            worker.fileRows(c, uncached[static_cast<size_t>(i)], errors, team.index());
        });
    }
    if (errors.any()) return;
    team.forEachBlock(c.begin, c.end, [&](const RowRange& rows) {
        updateColumn(c.G, c.stride, c.k, c.rowOffset + rows.begin, c.rowOffset + rows.end,
                     c.residual);
    });
}

}  // namespace tess
