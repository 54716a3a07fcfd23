/*
 * Turns opened binary files into spans, runs of consecutive records that pass through the
 * text-file pipeline as stream list entries. binaryStreams numbers the records across all files
 * and cuts them into spans, and cutSpansAt can cut those again at chosen points. A span ties two
 * numberings together, firstRecord within its file and firstPoint over all inputs: fillBinaryRows
 * reads by the first, while readBinaryPoint searches by the second and then reads by the first.
 * Spans share ownership of their BinaryFile, so it lives as long as an entry refers to it.
 */
#include "binary_streams.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tess {
namespace {

// The stream list's entry of a span: its stream stays unopened.
std::shared_ptr<DescriptorFile> spanEntry(std::shared_ptr<BinarySpan> span) {
    // The path is copied before the span is moved away. With failbit but not badbit set, reads of
    // the stream deliver nothing and checkReadError still passes, as for a missing text file.
    auto entry = std::make_shared<DescriptorFile>();
    entry->path = span->file->path();
    entry->in.setstate(std::ios::failbit);
    entry->binary = std::move(span);
    return entry;
}

}  // namespace

std::shared_ptr<const BinaryFile> openBinaryFile(const std::string& path,
                                                 const std::string& format) {
    const BinaryFormat f = format.empty() ? binaryFormatOfPath(path) : parseBinaryFormat(format);
    return std::make_shared<const BinaryFile>(path, f);
}

BinaryStreams binaryStreams(const std::vector<std::shared_ptr<const BinaryFile>>& files) {
    BinaryStreams out;
    const BinaryFile* shaper = nullptr;
    int64_t total = 0;
    for (const auto& file : files) {
        out.fileCounts.push_back(file->count());
        // An empty file keeps its zero in fileCounts but yields no span, and its dimension is not
        // compared.
        if (file->count() == 0) continue;
        if (!shaper) {
            shaper = file.get();
            out.M = file->dimension();
        } else if (file->dimension() != out.M) {
            throw DescriptorFileError(file->path(), 1,
                                      file->path() + ": record 1: dimension " +
                                          std::to_string(file->dimension()) + " where '" +
                                          shaper->path() + "' has " + std::to_string(out.M));
        }
        // r counts within the file, total the records of the files before it: after a file of 1000
        // records, record 0 of the next is point 1000. The last span takes what remains.
        for (int64_t r = 0; r < file->count(); r += kBinarySpanRecords) {
            auto span = std::make_shared<BinarySpan>();
            span->file = file;
            span->firstRecord = r;
            span->firstPoint = total + r;
            span->count =
                static_cast<int32_t>(std::min<int64_t>(kBinarySpanRecords, file->count() - r));
            // Read before the move below, which leaves span null.
            out.spanCounts.push_back(span->count);
            out.streams.push_back(spanEntry(std::move(span)));
        }
        total += file->count();
    }
    if (total == 0) throw std::runtime_error("the input files hold no points");
    if (total > INT32_MAX)
        throw std::runtime_error("the input files hold " + std::to_string(total) +
                                 " points, more than 2147483647");
    return out;
}

void checkBinaryRecords(const BinaryFile& file) {
    std::vector<unsigned char> raw;
    // About 256 KiB of records per read, but at least one record: at 132 bytes each, 262144 / 132
    // gives runs of 1985. Each run overwrites the values of the one before, as only the exceptions
    // of readDoubles matter here.
    const int64_t run =
        std::max<int64_t>(1, (1 << 18) / std::max<int64_t>(1, file.layout().recordBytes));
    std::vector<double> values(static_cast<size_t>(run) * static_cast<size_t>(file.dimension()));
    for (int64_t a = 0; a < file.count(); a += run)
        file.readDoubles(a, std::min(file.count(), a + run), values.data(), raw);
}

void fillBinaryRows(const BinarySpan& span, int64_t take, double* out, FirstError& errors,
                    int thread, int64_t first) {
    const BinaryFile& file = *span.file;
    std::vector<unsigned char> raw;
    // Reads of a few hundred kilobytes: large enough to cost no system
    // calls to speak of, small enough to stay in the processor's cache.
    const int64_t chunk = std::max<int64_t>(1, (1 << 18) / file.layout().recordBytes);
    raw.resize(static_cast<size_t>(std::min(take, chunk) * file.layout().recordBytes));
    for (int64_t j = 0; j < take; j += chunk) {
        const int64_t end = std::min(take, j + chunk);
        try {
            file.readRaw(span.firstRecord + j, span.firstRecord + end, raw.data());
        } catch (...) {
            // A failed read does not tell which record is at fault, so the chunk's first one gives
            // the place; a failed conversion below gives its own row. Rows converted earlier stay
            // in out.
            errors.record(thread, first + j, std::current_exception());
            return;
        }
        for (int64_t r = j; r < end; ++r) {
            try {
                file.convert(span.firstRecord + r, raw.data() + (r - j) * file.layout().recordBytes,
                             out + r * file.dimension());
            } catch (...) {
                errors.record(thread, first + r, std::current_exception());
                return;
            }
        }
    }
}

// Pieces are copies of a span with a shifted start, so other lists holding the old entries are
// unaffected, and streams and counts are replaced only once all pieces exist. For points 100 to
// 149 and a cut at 120, the pieces hold 20 and 30 points, the second starting 20 records further
// on.
void cutSpansAt(StreamList& streams, std::vector<int32_t>& counts,
                const std::vector<int64_t>& points) {
    StreamList cut;
    std::vector<int32_t> cutCounts;
    for (const std::shared_ptr<DescriptorFile>& entry : streams) {
        const BinarySpan& span = *entry->binary;
        int64_t from = span.firstPoint;
        const int64_t end = span.firstPoint + span.count;
        for (;;) {
            // The first cut past from (the points are in increasing order).
            const auto point = std::upper_bound(points.begin(), points.end(), from);
            // upper_bound passes over a cut equal to from, and a cut at end is ignored here, so no
            // cut makes an empty piece.
            const int64_t to = point != points.end() && *point < end ? *point : end;
            if (from == span.firstPoint && to == end) {
                cut.push_back(entry);  // no cut inside: the entry as it was
            } else {
                auto piece = std::make_shared<BinarySpan>(span);
                piece->firstRecord = span.firstRecord + (from - span.firstPoint);
                piece->firstPoint = from;
                piece->count = static_cast<int32_t>(to - from);
                cut.push_back(spanEntry(std::move(piece)));
            }
            cutCounts.push_back(static_cast<int32_t>(to - from));
            if (to == end) break;
            from = to;
        }
    }
    streams = std::move(cut);
    counts = std::move(cutCounts);
}

const double* readBinaryPoint(const StreamList& streams, int64_t point, double* buffer) {
    // Shifts point to the numbering over all inputs, by which the spans are sorted. With spans of
    // 50 points starting at 100 and 150, point 60 becomes 160 and lies 10 records into the second.
    // An empty list leaves after at begin and so ends in the out_of_range below.
    const int64_t g = streams.empty() ? point : streams.front()->binary->firstPoint + point;
    // The last span whose first point is at or before g.
    auto after = std::upper_bound(streams.begin(), streams.end(), g,
                                  [](int64_t p, const std::shared_ptr<DescriptorFile>& s) {
                                      return p < s->binary->firstPoint;
                                  });
    if (g < 0 || after == streams.begin() ||
        g - (*(after - 1))->binary->firstPoint >= (*(after - 1))->binary->count)
        throw std::out_of_range("readBinaryPoint: point " + std::to_string(point) +
                                " lies outside the binary inputs");
    const BinarySpan& span = *(*(after - 1))->binary;
    // One buffer per thread, so concurrent calls share no scratch memory.
    thread_local std::vector<unsigned char> raw;
    const int64_t r = span.firstRecord + (g - span.firstPoint);
    span.file->readDoubles(r, r + 1, buffer, raw);
    return buffer;
}

}  // namespace tess
