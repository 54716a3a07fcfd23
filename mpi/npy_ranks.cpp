/*
 * Writes each rank's rows at explicit offsets of one shared file, so ranks with disjoint rows need
 * no order among themselves. Failures are held as text until the closing agreement, which every
 * rank must reach.
 */
#include "npy_ranks.h"

#include <mpi.h>

#include <algorithm>

#include "npy_file.h"

namespace tess {
namespace {

// Names the target path, although the bytes go to the temporary file.
std::string failure(const std::string& path, int code) {
    char reason[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(code, reason, &length);
    return "cannot write result file '" + path + "': " + std::string(reason, length);
}

// Every column of this rank's rows at its offset; the first failure's
// message, or "" when all went well.
std::string writeRows(MPI_File file, const std::string& path, const FactorRows& mine, int64_t n,
                      int32_t columns, int64_t headerBytes) {
    constexpr int64_t kPiece = int64_t{1} << 27;  // doubles a call (1 GiB)
    for (int32_t t = 0; t < columns; ++t) {
        for (int64_t done = 0; done < mine.rows; done += kPiece) {
            const int64_t count = std::min(kPiece, mine.rows - done);
            const std::string bytes =
                littleEndianBytes(mine.G + t * mine.stride + done, static_cast<size_t>(count));
            // With headerBytes 128, n 10, first 4, t 2 and done 0 this is 128 + (20 + 4) * 8 =
            // 320. The product is widened before it can overflow 32 bits.
            const MPI_Offset at = headerBytes + (int64_t{t} * n + mine.first + done) * 8;
            const int code =
                MPI_File_write_at(file, at, bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE,
                                  MPI_STATUS_IGNORE);
            if (code != MPI_SUCCESS) return failure(path, code);
        }
    }
    return "";
}

}  // namespace

void writeFactorRows(const std::string& temporary, const std::string& path, int64_t headerBytes,
                     const FactorRows& mine, int64_t n, int32_t columns, MpiCollective& c) {
    std::string message;
    MPI_File handle;
    int code =
        MPI_File_open(MPI_COMM_WORLD, temporary.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &handle);
    if (code != MPI_SUCCESS) {
        message = failure(path, code);
    } else {
        message = writeRows(handle, path, mine, n, columns, headerBytes);
        // Closing is collective, so a rank whose write failed still takes part; its earlier
        // message is kept over a close error.
        code = MPI_File_close(&handle);
        if (code != MPI_SUCCESS && message.empty()) message = failure(path, code);
    }
    // The key -1 marks a rank without a failure.
    agreeOnFailure(c, message.empty() ? -1 : c.rank(), message);
}

}  // namespace tess
