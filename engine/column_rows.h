// The row work of one kernel column, shared by the one-process loop
// (tessfact_light.cpp) and the loop of one rank's block (block_factor.cpp):
// the kernel values of the cached points over blocks of rows, the points
// past the cache read file by file, then the elimination, scaling and
// residuals over blocks of rows, on the threads of a team. Any team size
// gives the bits and the first error of one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_widening.h"
#include "column_update.h"
#include "descriptor_files.h"
#include "first_error.h"
#include "line_scanner.h"
#include "scratch_store.h"
#include "thread_team.h"

namespace tess {

// Points whose kernel values are computed together (pointers into the cache
// or into one buffer per slot for points read from the files).
constexpr int32_t kBatch = 16;

// The same for a cache of bytes: 64, so that the AVX-512 batch keeps eight
// vectors of eight points in flight (with 16 it had two, and ran at 0.6 of
// its speed); the AVX2 batch, four vectors of four, runs at the same speed
// with 16 or 64. (Doubles stay at 16: read from memory, 64 of them a call
// ran slower on both paths.)
constexpr int32_t kByteBatch = 64;

// The fewest rows a thread takes: fewer do not repay the barriers of an
// iteration.
constexpr int32_t kLeastRowsEach = 1024;

// A position that no point of the files is at (a point held elsewhere).
constexpr int32_t kNoPosition = INT32_MIN;

// The cached points: count points of M values, as doubles or, when every
// value is an integer from 0 to 255, as bytes (the same values exactly).
struct CachedPoints {
    const double* wide = nullptr;
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    int32_t M = 0;

    // The values of cached point g: its row of doubles, or buffer (M
    // doubles) filled from its bytes.
    const double* point(int32_t g, double* buffer) const {
        if (!bytes) return wide + static_cast<int64_t>(g) * M;
        widenBytes(bytes + static_cast<int64_t>(g) * M, M, buffer);
        return buffer;
    }

    // Fetches the bytes of point g (if it is a cached one) into the cache.
    void prefetch(int32_t g) const {
        if (!bytes || g < 0 || g >= count) return;
        const uint8_t* row = bytes + static_cast<int64_t>(g) * M;
        for (int32_t f = 0; f < M; f += 64) __builtin_prefetch(row + f);
    }
};

// The files that hold points past the cache: file f holds the points
// [first[f], first[f] + lineCounts[f]).
struct FileSpans {
    std::vector<int64_t> first;
    std::vector<int32_t> uncached;  // files with a point at or past the cache, in order
};

// The spans of the files of lineCounts, the first `cached` points cached.
// Allocates.
FileSpans fileSpans(const std::vector<int32_t>& lineCounts, size_t streamCount, int64_t cached);

// A piece of a pass's reading: the points [from, to) of file `file` from
// the binary store's mapping, or (to < 0) the whole file as fileRows reads
// it.
struct FilePiece {
    int32_t file = 0;
    int64_t from = 0, to = -1;
};

// The points of a file the store serves through its mapping, a piece a
// thread takes at once: the files are split so that a few files no longer
// leave most of the team waiting on their readers (20 files over 15
// threads: two each for five of them).
constexpr int64_t kPiecePoints = 1024;

// One kernel column's rows [begin, end) and what they are computed from.
// Positions index order (the point at each position, -1 for one that is not
// read from the cache or the files) and col; positionOf is order's inverse
// over the points of the files (kNoPosition for a point not among the rows,
// needed only when spans has uncached files). Row `position` of G is
// rowOffset + position; residual is indexed by the rows of G.
struct ColumnRows {
    const StreamList* streams = nullptr;
    const std::vector<int32_t>* lineCounts = nullptr;
    const FileSpans* spans = nullptr;
    const CachedPoints* cached = nullptr;
    const std::vector<int32_t>* order = nullptr;
    const std::vector<int32_t>* positionOf = nullptr;
    int32_t begin = 0, end = 0;
    const double* pivot = nullptr;
    float gamma = 0.0f;
    double* G = nullptr;
    int64_t stride = 0;
    int32_t rowOffset = 0;
    int32_t k = 0;  // the column
    double* residual = nullptr;
    // The binary store of the points past the cache (none: the text is
    // parsed every pass): written by the pass that first reads a file's
    // points, read in its place by the passes after.
    ScratchStore* scratch = nullptr;
    // The kernel columns computed: columns k..k+width-1 against the points
    // at pivot + w x M (w < width), so that one read of the files serves a
    // pass of several columns.
    int32_t width = 1;
    // Column k's elimination starts at column `from` (a stored column that
    // took the columns before early); the stored columns swept[0..sweptCount)
    // take the finished columns up to sweptTo on the same rows
    // (column_update.h, sweepColumns), before column k's update: column k
    // may be one of them, its terms up to sweptTo then taken there.
    int32_t from = 0;
    const SweptColumn* swept = nullptr;
    int32_t sweptCount = 0, sweptTo = 0;
    // The pass's reading of the files in pieces (filePieces), or none: a
    // file a thread.
    const std::vector<FilePiece>* pieces = nullptr;
};

// The pieces of a pass over the files of spans.uncached: each file served
// by the store's mapping (ScratchStore::view, the file Ready, every point
// past the cache stored) in pieces of kPiecePoints, any other whole.
// Call between passes (it may make the store's mapping). Allocates.
std::vector<FilePiece> filePieces(const StreamList& streams, const std::vector<int32_t>& lineCounts,
                                  const FileSpans& spans, int64_t cached, ScratchStore* scratch);

// The lowest position at or above c.begin of the points [from, to) of the
// file whose first point is `first` (INT32_MAX when none is among c's rows):
// where the error of a file that no longer delivers them belongs.
int32_t lowestRowPosition(const ColumnRows& c, int64_t first, int64_t from, int64_t to);

// One thread's share of a kernel column: its batch of points read from the
// files and its line scanner.
class ColumnWorker {
  public:
    // Allocates max(2 x kBatch, kByteBatch) x M doubles.
    explicit ColumnWorker(int32_t M);

    // Column entries of the cached points at positions [begin, end), two
    // batches in flight so that the next batch's points are fetched while
    // the current one is computed; positions whose order is -1 or past the
    // cache are left alone. A cache of bytes is read as bytes by the kernel
    // (chi2KernelBatchBytes). Does not throw.
    void cachedRows(const std::vector<int32_t>& order, const CachedPoints& cache, int32_t begin,
                    int32_t end, const double* pivot, float gamma, double* col);

    // Column entries of the points of file f past the cache whose position
    // is at or above `begin`, read and parsed in file order. A malformed
    // line is kept as this thread's error at the point's position, and the
    // reading goes on; a file that ends early is kept at the lowest position
    // of the points it no longer delivers, and the reading of the file stops.
    // The stream is rewound at the start and at the end. With c.scratch,
    // the points come from the store once it holds the file (the same
    // values, bit for bit); the pass that reads the text first hands every
    // point it parses to the store.
    void fileRows(const ColumnRows& c, int32_t f, FirstError& errors, int thread);

    // fileRows for a span of a binary input (column_rows_binary.cpp): the
    // records read in runs with positioned reads, a bad record kept as the
    // error at its position, a read that fails as a file that ends early.
    void binaryRows(const ColumnRows& c, int32_t f, FirstError& errors, int thread);

    // fileRows for one piece (filePieces): a whole file as fileRows reads it,
    // or the points [from, to) of the store's mapping.
    void pieceRows(const ColumnRows& c, const FilePiece& piece, FirstError& errors, int thread);

  private:
    // cachedRows for a cache of bytes.
    void cachedByteRows(const std::vector<int32_t>& order, const CachedPoints& cache, int32_t begin,
                        int32_t end, const double* pivot, float gamma, double* col);
    // fileRows from the store's copy of file f, its points [from, to) past
    // the cache, a megabyte at a time, in place through the store's mapping
    // or with positioned reads. False when
    // a read fails (nothing is kept then: the caller reads the text, the
    // store having given the file up).
    bool storedRows(const ColumnRows& c, int32_t f, int64_t from, int64_t to);

    struct Batch {
        const double* points[kBatch];
        int32_t positions[kBatch];
        int32_t count = 0;
    };
    // Points held as bytes, read in place by the kernel (chi2KernelBatchBytes).
    struct ByteBatch {
        const uint8_t* points[kByteBatch];
        int32_t positions[kByteBatch];
        int32_t count = 0;
    };
    // The byte batch's entries of c's width columns, the first at col; the
    // batch is empty after.
    void computeByteWidth(ByteBatch& b, const ColumnRows& c, double* col);
    void compute(const Batch& b, const double* pivot, float gamma, double* col,
                 const Batch* upcoming);
    // The buffer of the batch's next point read from a file.
    double* nextSlot(const Batch& b) { return buffers_.data() + int64_t{b.count} * M_; }
    // The batch's entries of c's width columns, the first at col.
    void computeWidth(const Batch& b, const ColumnRows& c, double* col) {
        for (int32_t w = 0; w < c.width; ++w)
            compute(b, c.pivot + int64_t{w} * M_, c.gamma, col + w * c.stride, nullptr);
    }
    // Appends the point in nextSlot(b) at position, computing the batch's
    // column entries (into col) once it is full.
    void add(Batch& b, int32_t position, const ColumnRows& c, double* col) {
        b.points[b.count] = nextSlot(b);
        b.positions[b.count++] = position;
        if (b.count == kBatch) {
            computeWidth(b, c, col);
            b.count = 0;
        }
    }

    // 2 x kBatch x M doubles; kByteBatch x M on the plain path, where the
    // byte batch widens its points into them (chi2KernelBatchBytes).
    std::vector<double> buffers_;
    std::vector<unsigned char> storeRun_;  // one run of the store's bytes
    int32_t M_;
    LineScanner scanner_;
};

// Column c.k at rows [c.begin, c.end) on every thread of team, worker being
// this thread's: the kernel values of the cached points over blocks of rows,
// the uncached files each read whole by one thread, then, unless errors
// holds one, the elimination, scaling and residuals over blocks of rows.
// The kernel values are those of c.width columns from c.k on (one read of
// the files for all), none with width 0 (column c.k's already in place);
// only column c.k is then eliminated. With no file past the cache (and no
// error held), each block's kernel values and its update run at once, with
// no meeting between.
// A call made once on thread 0 at the team's closing meeting: fn(context).
struct TeamSerial {
    void (*fn)(void*) = [](void*) {};
    void* context = nullptr;
    void operator()() const { fn(context); }
};

// A call made on the thread that updated a block of rows, once their
// residuals are final: fn(context, b, rows) for block b of
// team.blocks(c.begin, c.end).
struct TeamBlockDone {
    void (*fn)(void*, int64_t, const RowRange&) = nullptr;
    void* context = nullptr;
};

// Every thread of the team calls it; it ends with the team met, that closing
// meeting running last on thread 0 (with errors too), so a caller's serial
// step after the column costs no meeting of its own. Read errors go to
// errors at their positions; nothing throws (last and blockDone must not
// either). blockDone, when given, is told of every block the update
// finishes (none when errors holds one).
void computeColumnRows(const ThreadTeam& team, ColumnWorker& worker, const ColumnRows& c,
                       FirstError& errors, const TeamSerial& last = TeamSerial{},
                       const TeamBlockDone& blockDone = TeamBlockDone{});

}  // namespace tess
