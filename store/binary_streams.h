// Binary inputs as a stream list: each binary file cut into spans of at most
// kBinarySpanRecords records, one DescriptorFile each, so that the readers
// of the text files (the point cache, the point reader, the column rows)
// take them as they take files, each span read whole by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binary_inputs.h"
#include "descriptor_files.h"
#include "first_error.h"

namespace tess {

// Opens one binary input: its format from format ("" for the path's
// extension, else a name for parseBinaryFormat). Throws std::invalid_argument
// for an unknown format or extension, DescriptorFileError from BinaryFile.
std::shared_ptr<const BinaryFile> openBinaryFile(const std::string& path,
                                                 const std::string& format);

// The stream list of opened binary inputs, in the order given.
struct BinaryStreams {
    StreamList streams;               // one entry per span, in file then record order
    std::vector<int32_t> spanCounts;  // the records of each span: the stream list's line counts
    std::vector<int64_t> fileCounts;  // the records of each input file
    int32_t M = 0;                    // the dimension shared by the files that hold records
};

// Reads every record of file once, in runs, with the checks of
// BinaryFile::readDoubles (the first bad record thrown). Allocates a few
// hundred kilobytes.
void checkBinaryRecords(const BinaryFile& file);

// Cuts the files into spans. Throws DescriptorFileError naming a file whose
// dimension differs from the first file with records, std::runtime_error
// when the files hold no record or more than 2^31 - 1 in all. Allocates.
BinaryStreams binaryStreams(const std::vector<std::shared_ptr<const BinaryFile>>& files);

// The cache's share of one span: its first `take` records into out (take x M
// doubles). The error of the first bad record is recorded for thread at
// place first + its index in the span, and the reading stops there.
void fillBinaryRows(const BinarySpan& span, int64_t take, double* out, FirstError& errors,
                    int thread, int64_t first);

// Cuts the spans of streams (a stream list of binaryStreams, or a run of
// its entries) so that none holds a point on both sides of a global index
// of points (each cut lies in no span or at a span's first point after it):
// a rank's range of points then starts and ends at spans, also within one
// file. counts, the stream list's line counts, follows. Allocates.
void cutSpansAt(StreamList& streams, std::vector<int32_t>& counts,
                const std::vector<int64_t>& points);

// The M values of point g of a run of spans of binaryStreams, g counted
// from the first span's first point (which need not be the first record of
// a file, nor point 0 of the inputs), read into buffer. Throws
// std::out_of_range for a g outside the spans, DescriptorFileError for a
// bad record. Allocates a scratch buffer once per thread.
const double* readBinaryPoint(const StreamList& streams, int64_t g, double* buffer);

}  // namespace tess
