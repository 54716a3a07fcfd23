/*
 * Fills the rows of one or more kernel columns from points in the cache, the scratch store or the
 * descriptor files, then applies the factorisation's updates to them. Each thread of a team calls
 * computeColumnRows with a worker: blocks of cached points are shared out first, then files or
 * pieces of files, and the updates follow once all kernel values are in place. Points are gathered
 * into batches together with their row positions, and each batch's results are scattered to those
 * positions. Read failures go into a shared FirstError, which turns the round away from the
 * updates.
 */
#include "column_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>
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

// The block's points are numbered through its files in turn, so first[f] is the running sum of the
// counts before f. With counts 100, 50, 80 and 120 points cached, the firsts are 0, 100, 150 and
// the uncached files are 1 and 2.
FileSpans fileSpans(const std::vector<int32_t>& lineCounts, size_t streamCount, int64_t cached) {
    FileSpans spans;
    int64_t first = 0;
    for (size_t f = 0; f < lineCounts.size(); ++f) {
        spans.first.push_back(first);
        first += lineCounts[f];
        // Here first is already the end of file f, so the test asks whether the file reaches past
        // the cache. Empty files and those without a stream are not listed, but keep their entry
        // in spans.first so that it can be indexed by file.
        if (lineCounts[f] > 0 && first > cached && f < streamCount)
            spans.uncached.push_back(static_cast<int32_t>(f));
    }
    return spans;
}

// Cuts the uncached files into work for the team. A file whose stored text points are mapped can
// be read from any point on, so several threads may share it; any other file stays one piece.
std::vector<FilePiece> filePieces(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                                  const FileSpans& spans, int64_t cached, ScratchStore* scratch) {
    std::vector<FilePiece> pieces;
    for (const int32_t f : spans.uncached) {
        const auto i = static_cast<size_t>(f);
        // The file's leading points that the cache holds: with 120 cached and a file starting at
        // point 100, its first 20 are skipped.
        const int64_t skip = std::max<int64_t>(0, cached - spans.first[i]);
        const int64_t count = lineCounts[i];
        // As fileRows takes the store, then the mapping storedRows reads.
        const bool mapped = scratch && !streams[i]->binary && i < scratch->fileCount() &&
                            scratch->from(i) <= skip &&
                            scratch->state(i) == ScratchStore::State::Ready &&
                            scratch->view(i, skip, count) != nullptr;
        if (!mapped) {
            // An end of -1 tells pieceRows to hand the whole file to fileRows, which works out the
            // start itself.
            pieces.push_back({f, 0, -1});
            continue;
        }
        for (int64_t l = skip; l < count; l += kPiecePoints)
            pieces.push_back({f, l, std::min(count, l + kPiecePoints)});
    }
    return pieces;
}

// The smallest position at or after c.begin among the file's points from..to-1, or INT32_MAX when
// none of them is needed. Callers use it both to pass over unneeded stretches and to name the row
// a missing line affects.
int32_t lowestRowPosition(const ColumnRows& c, int64_t first, int64_t from, int64_t to) {
    int32_t lowest = INT32_MAX;
    for (int64_t r = from; r < to; ++r) {
        const int32_t pos = (*c.positionOf)[static_cast<size_t>(first + r)];
        if (pos >= c.begin && pos < lowest) lowest = pos;
    }
    return lowest;
}

// Sized for the larger of two uses: two batches of converted points side by side in cachedRows, or
// one byte batch widened by the plain path as scratch.
ColumnWorker::ColumnWorker(int32_t M)
    : buffers_(static_cast<size_t>(std::max(2 * kBatch, kByteBatch)) * static_cast<size_t>(M)),
      M_(M) {}

// Sets col[i] for the positions i in begin..end-1 whose point order[i] is cached. If order[7] is
// 42, col[7] gets the kernel value of point 42.
void ColumnWorker::cachedRows(const std::vector<int32_t>& order, const CachedPoints& cache,
                              int32_t begin, int32_t end, const double* pivot, float gamma,
                              double* col) {
    if (cache.bytes) return cachedByteRows(order, cache, begin, end, pivot, gamma, col);
    Batch batches[2];
    int32_t next = begin;
    auto gather = [&](Batch& b) {
        // Each batch has its own half of the buffers, since the upcoming points are converted
        // while the current ones still wait to be computed.
        double* buffers = buffers_.data() + (&b == &batches[0] ? 0 : int64_t{kBatch} * M_);
        b.count = 0;
        for (; b.count < kBatch && next < end; ++next) {
            const int32_t g = order[static_cast<size_t>(next)];
            // Points outside the cache leave their rows untouched; those in the uncached files are
            // filled by the file passes.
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
        // The next batch is gathered before the current one is computed so that the kernel can
        // fetch its points ahead. A gather that finds nothing has reached end, which stops the
        // loop after the last batch.
        gather(*upcoming);
        compute(*current, pivot, gamma, col, upcoming);
        std::swap(current, upcoming);
    }
}

// The same two-batch scheme as cachedRows, but the batches point straight into the cache's bytes,
// so nothing is converted here and buffers_ is free to serve as scratch.
void ColumnWorker::cachedByteRows(const std::vector<int32_t>& order, const CachedPoints& cache,
                                  int32_t begin, int32_t end, const double* pivot, float gamma,
                                  double* col) {
    ByteBatch batches[2];
    int32_t next = begin;
    auto gather = [&](ByteBatch& b) {
        b.count = 0;
        for (; b.count < kByteBatch && next < end; ++next) {
            const int32_t g = order[static_cast<size_t>(next)];
            if (g < 0 || g >= cache.count) continue;
            if (next + kAhead < end) cache.prefetch(order[static_cast<size_t>(next + kAhead)]);
            b.points[b.count] = cache.bytes + static_cast<int64_t>(g) * M_;
            b.positions[b.count++] = next;
        }
    };
    ByteBatch* current = &batches[0];
    ByteBatch* upcoming = &batches[1];
    gather(*current);
    double out[kByteBatch];
    while (current->count > 0) {
        gather(*upcoming);
        chi2KernelBatchBytes(pivot, current->points, current->count, M_, gamma, out,
                             buffers_.data(), upcoming->points, upcoming->count);
        for (int32_t j = 0; j < current->count; ++j) col[current->positions[j]] = out[j];
        std::swap(current, upcoming);
    }
}

// Computes the rows of one file's points past the cache, from the store when it is ready and
// otherwise from the text. A text pass over a file not yet stored also writes its points there for
// later passes.
void ColumnWorker::fileRows(const ColumnRows& c, int32_t f, FirstError& errors, int thread) {
    DescriptorFile& file = *(*c.streams)[static_cast<size_t>(f)];
    if (file.binary) return binaryRows(c, f, errors, thread);
    const int64_t first = c.spans->first[static_cast<size_t>(f)];
    const int32_t count = (*c.lineCounts)[static_cast<size_t>(f)];
    const int64_t skip = std::max<int64_t>(0, c.cached->count - first);
    // The store serves a file whose stored points cover all it reads.
    ScratchStore* store = c.scratch && static_cast<size_t>(f) < c.scratch->fileCount() &&
                                  c.scratch->from(static_cast<size_t>(f)) <= skip
                              ? c.scratch
                              : nullptr;
    // Without a usable store the state is taken as Text, which neither reads nor writes the store.
    const auto state = store ? store->state(static_cast<size_t>(f)) : ScratchStore::State::Text;
    // When a stored read fails partway, the text pass below computes all the file's rows again,
    // including those already set.
    if (state == ScratchStore::State::Ready && storedRows(c, f, skip, count)) return;
    const bool writing = state == ScratchStore::State::Unwritten;
    const std::vector<int32_t>& positionOf = *c.positionOf;
    double* col = c.G + int64_t{c.k} * c.stride + c.rowOffset;
    scanner_.start(file.in);
    Batch b;
    std::string_view line;
    bool whole = true;
    for (int64_t l = 0; l < count; ++l) {
        if (!scanner_.next(line)) {
            // Running out of lines is an error only if a point still needed is missing, so cached
            // points (before skip) do not count. The error is filed under the lowest row position
            // affected.
            const int32_t lowest = lowestRowPosition(c, first, std::max(l, skip), count);
            if (lowest != INT32_MAX)
                errors.record(thread, lowest,
                              std::make_exception_ptr(linesEndError(file, l, count)));
            whole = false;
            break;
        }
        // Skipped lines must still be scanned, as a line's place in the text is known only from
        // the lines before it.
        if (l < skip) continue;
        const int32_t pos = positionOf[static_cast<size_t>(first + l)];
        if (pos < c.begin) continue;  // a pivot, never read again, or a point held elsewhere
        try {
            parseFileLine(file, l + 1, line, nextSlot(b), M_);
        } catch (const DescriptorFileError&) {
            // The scan goes on after a bad line, because positions do not follow the file's order:
            // a later line may fail at a lower position.
            errors.record(thread, pos, std::current_exception());
            whole = false;
            continue;
        }
        // Stored before add, while the parsed values are still in the batch's next slot.
        if (writing) store->put(static_cast<size_t>(f), l, nextSlot(b));
        add(b, pos, c, col);
    }
    if (b.count > 0) computeWidth(b, c, col);
    if (writing) {
        // One missing or unparsable line is enough to give the stored file up, so that a later
        // pass does not take it for complete.
        if (whole)
            store->finish(static_cast<size_t>(f));
        else
            store->abandon(static_cast<size_t>(f));
    }
    // The next pass over this file scans it from its first line again.
    rewindStream(file.in);
}

void ColumnWorker::pieceRows(const ColumnRows& c, const FilePiece& piece, FirstError& errors,
                             int thread) {
    // A mapped piece cannot fail to read (filePieces saw the mapping).
    if (piece.to < 0)
        fileRows(c, piece.file, errors, thread);
    else
        storedRows(c, piece.file, piece.from, piece.to);
}

// Computes the rows of the stored points from..to-1 of file f. False means a read from the store
// failed, possibly after some rows were set; fileRows then falls back to the text.
bool ColumnWorker::storedRows(const ColumnRows& c, int32_t f, int64_t from, int64_t to) {
    const int64_t count = to;
    ScratchStore& store = *c.scratch;
    const auto i = static_cast<size_t>(f);
    const int64_t first = c.spans->first[i];
    const int32_t valueBytes = store.valueBytes(i);
    const int64_t pointBytes = int64_t{M_} * valueBytes;
    // Runs of a megabyte: few system calls when the store is read, not mapped.
    const int64_t run = std::max<int64_t>(1, (int64_t{1} << 20) / pointBytes);
    const std::vector<int32_t>& positionOf = *c.positionOf;
    double* col = c.G + int64_t{c.k} * c.stride + c.rowOffset;
    Batch b;
    ByteBatch bytes;
    for (int64_t l0 = from; l0 < count; l0 += run) {
        const int64_t l1 = std::min(count, l0 + run);
        // A run with no row to compute is passed over without touching the store.
        if (lowestRowPosition(c, first, l0, l1) == INT32_MAX) continue;
        // A null view means the run is not mapped, and it is read into storeRun_ instead.
        const unsigned char* run0 = store.view(i, l0, l1);
        if (!run0) {
            if (storeRun_.size() < static_cast<size_t>(run * pointBytes))
                storeRun_.resize(static_cast<size_t>(run * pointBytes));
            if (!store.read(i, l0, l1, storeRun_.data())) return false;
            run0 = storeRun_.data();
        }
        for (int64_t l = l0; l < l1; ++l) {
            const int32_t pos = positionOf[static_cast<size_t>(first + l)];
            if (pos < c.begin) continue;
            const unsigned char* stored = run0 + (l - l0) * pointBytes;
            if (valueBytes == 1) {
                // Read where they lie: the kernel widens them in registers.
                bytes.points[bytes.count] = stored;
                bytes.positions[bytes.count++] = pos;
                if (bytes.count == kByteBatch) computeByteWidth(bytes, c, col);
                continue;
            }
            // Copied out of the run, so unlike the byte batch this one may carry over into the
            // next run.
            std::memcpy(nextSlot(b), stored, static_cast<size_t>(pointBytes));
            add(b, pos, c, col);
        }
        // Before the next run takes the place of this one's bytes.
        if (bytes.count > 0) computeByteWidth(bytes, c, col);
    }
    if (b.count > 0) computeWidth(b, c, col);
    return true;
}

// Computes the batch's rows in all c.width columns, one pivot of M values for each, while its
// points are at hand. It then empties the batch for reuse.
void ColumnWorker::computeByteWidth(ByteBatch& b, const ColumnRows& c, double* col) {
    double out[kByteBatch];
    for (int32_t w = 0; w < c.width; ++w) {
        chi2KernelBatchBytes(c.pivot + int64_t{w} * M_, b.points, b.count, M_, c.gamma, out,
                             buffers_.data());
        double* column = col + w * c.stride;
        for (int32_t j = 0; j < b.count; ++j) column[b.positions[j]] = out[j];
    }
    b.count = 0;
}

void ColumnWorker::compute(const Batch& b, const double* pivot, float gamma, double* col,
                           const Batch* upcoming) {
    double out[kBatch];
    chi2KernelBatch(pivot, b.points, b.count, M_, gamma, out, upcoming ? upcoming->points : nullptr,
                    upcoming ? upcoming->count : 0);
    for (int32_t j = 0; j < b.count; ++j) col[b.positions[j]] = out[j];
}

// Called by each thread of the team with the same c and errors. The ways through must contain the
// same meetings on all threads, and each of them ends by running last.
void computeColumnRows(const ThreadTeam& team, ColumnWorker& worker, const ColumnRows& c,
                       FirstError& errors, const TeamSerial& last, const TeamBlockDone& blockDone) {
    double* col = c.G + int64_t{c.k} * c.stride + c.rowOffset;
    auto kernelRows = [&](const RowRange& rows) {
        for (int32_t w = 0; w < c.width; ++w)
            worker.cachedRows(*c.order, *c.cached, rows.begin, rows.end,
                              c.pivot + int64_t{w} * c.cached->M, c.gamma, col + w * c.stride);
    };
    auto updateRows = [&](int64_t b, const RowRange& rows) {
        // The sweep first: column k may be one of its columns (then from = k).
        if (c.sweptCount > 0)
            sweepColumns(c.G, c.stride, c.sweptTo, c.swept, c.sweptCount, c.rowOffset + rows.begin,
                         c.rowOffset + rows.end);
        // Works in place on the kernel values, so a row's value must be there before its update.
        updateColumn(c.G, c.stride, c.k, c.from, c.rowOffset + rows.begin, c.rowOffset + rows.end,
                     c.residual);
        if (blockDone.fn) blockDone.fn(blockDone.context, b, rows);
    };
    // Every thread sees the same files and errors (the team has met since
    // the last write), so all of them take the same way.
    const std::vector<int32_t>& uncached = c.spans->uncached;
    // Errors from before this call also rule out the short way, since it would go on to update.
    if (uncached.empty() && !errors.any()) {
        // Every point cached: a row's update needs only its own kernel value
        // (and the rows of the columns before and the pivot row, set before
        // the round), so each block is computed and updated at once, with no
        // meeting between (and its kernel values still in the cache).
        team.forEachBlockThenSerial(
            c.begin, c.end,
            [&](int64_t b, const RowRange& rows) {
                kernelRows(rows);
                updateRows(b, rows);
            },
            last);
        return;
    }
    if (c.width > 0) {
        // A width of 0 skips this part: there are no kernel values to compute, just updates to
        // make. Cached rows are split by position, files and pieces are handed out as threads
        // become free.
        team.forEachBlock(c.begin, c.end, kernelRows);
        // With none past the cache the team has met already (at the end of
        // forEachBlock), so the barrier of an empty forEachDynamic is left
        // out (a wait a column).
        if (!uncached.empty() && c.pieces)
            team.forEachDynamic(static_cast<int64_t>(c.pieces->size()), [&](int64_t i) {
                worker.pieceRows(c, (*c.pieces)[static_cast<size_t>(i)], errors, team.index());
            });
        else if (!uncached.empty())
            team.forEachDynamic(static_cast<int64_t>(uncached.size()), [&](int64_t i) {
                // A file goes to one thread as a whole, because its stream has a single read
                // position.
                worker.fileRows(c, uncached[static_cast<size_t>(i)], errors, team.index());
            });
    }
    // Some rows may hold no kernel value now, so the updates are left out, but last still runs.
    if (errors.any()) {
        team.serial(last);
        return;
    }
    // Points from files can fall in any block of rows, so no block may be updated until the file
    // passes are over.
    team.forEachBlockThenSerial(c.begin, c.end, updateRows, last);
}

}  // namespace tess
