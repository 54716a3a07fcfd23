/*
 * Places a block of rows of a column-major matrix into an existing file, column by column and each
 * column in pieces. Every write carries its own offset, so no file position is involved and the
 * places of rows outside the block are left alone; writers of disjoint rows can therefore share
 * one file. The temporary is opened, but errors name the target.
 */
#include "factor_rows_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "npy_file.h"

namespace tess {
namespace {

[[noreturn]] void fail(const std::string& target, int err) {
    throw std::runtime_error("cannot write result file '" + target +
                             "': " + std::generic_category().message(err));
}

// All of bytes at offset, retried after interrupts and short writes.
void writeAt(int fd, const std::string& bytes, int64_t offset, const std::string& target) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat for ever, so it counts as an I/O
        // error.
        if (wrote <= 0) fail(target, wrote < 0 ? errno : EIO);
        done += static_cast<size_t>(wrote);
    }
}

}  // namespace

void writeFactorRows(const std::string& temporary, const std::string& target, int64_t headerBytes,
                     const FactorRows& rows, int64_t n, int32_t columns) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(target, errno);
    try {
        constexpr int64_t kPiece = int64_t{1} << 24;  // doubles a write (128 MiB)
        for (int32_t t = 0; t < columns; ++t) {
            for (int64_t done = 0; done < rows.rows; done += kPiece) {
                const int64_t count = std::min(kPiece, rows.rows - done);
                const std::string bytes =
                    littleEndianBytes(rows.G + t * rows.stride + done, static_cast<size_t>(count));
                // With a 128-byte header, n = 10, first = 4, t = 2 and done = 0, the offset is 128
                // + 24 * 8 = 320.
                writeAt(fd, bytes, headerBytes + (int64_t{t} * n + rows.first + done) * 8, target);
            }
        }
        if (::fsync(fd) != 0) fail(target, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Outside the try, so that a failed close is not followed by a second one.
    if (::close(fd) != 0) fail(target, errno);
}

}  // namespace tess
