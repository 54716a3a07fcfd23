// The column rows of the points past the cache that a binary input holds.
#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "binary_inputs.h"
#include "column_rows.h"
#include "descriptor_errors.h"

namespace tess {

void ColumnWorker::binaryRows(const ColumnRows& c, int32_t f, FirstError& errors, int thread) {
    const BinarySpan& span = *(*c.streams)[static_cast<size_t>(f)]->binary;
    const BinaryFile& file = *span.file;
    const int64_t first = c.spans->first[static_cast<size_t>(f)];
    const int64_t count = span.count;
    const int64_t recordBytes = file.layout().recordBytes;
    const std::vector<int32_t>& positionOf = *c.positionOf;
    double* col = c.G + int64_t{c.k} * c.stride + c.rowOffset;
    // Runs of a few tens of kilobytes: few system calls, and the bytes stay
    // in the processor's cache until they are converted.
    const int64_t run = std::max<int64_t>(1, (1 << 16) / recordBytes);
    thread_local std::vector<unsigned char> raw;
    if (raw.size() < static_cast<size_t>(run * recordBytes))
        raw.resize(static_cast<size_t>(run * recordBytes));
    Batch b;
    ByteBatch bytes;
    const bool holdsBytes = file.holdsBytes();
    for (int64_t l0 = std::max<int64_t>(0, c.cached->count - first); l0 < count; l0 += run) {
        const int64_t l1 = std::min(count, l0 + run);
        // Pivots only, or points held elsewhere: nothing to read.
        if (lowestRowPosition(c, first, l0, l1) == INT32_MAX) continue;
        try {
            file.readRaw(span.firstRecord + l0, span.firstRecord + l1, raw.data());
        } catch (const DescriptorFileError&) {
            // As a text file that ends early: the error at the lowest
            // position of the points it no longer delivers.
            errors.record(thread, lowestRowPosition(c, first, l0, count), std::current_exception());
            break;
        }
        for (int64_t l = l0; l < l1; ++l) {
            const int32_t pos = positionOf[static_cast<size_t>(first + l)];
            if (pos < c.begin) continue;
            const unsigned char* record = raw.data() + (l - l0) * recordBytes;
            try {
                if (holdsBytes) {
                    // Read where they lie: the kernel widens them in registers.
                    bytes.points[bytes.count] = file.valueBytes(span.firstRecord + l, record);
                    bytes.positions[bytes.count++] = pos;
                    if (bytes.count == kByteBatch) computeByteWidth(bytes, c, col);
                    continue;
                }
                file.convert(span.firstRecord + l, record, nextSlot(b));
            } catch (const DescriptorFileError&) {
                errors.record(thread, pos, std::current_exception());
                continue;
            }
            add(b, pos, c, col);
        }
        // Before the next run takes the place of this one's bytes.
        if (bytes.count > 0) computeByteWidth(bytes, c, col);
    }
    if (b.count > 0) computeWidth(b, c, col);
}

}  // namespace tess
