/*
 * Formats numbers as text and puts them in place as whole files. A ResultFile collects text in
 * buffer_, flushes it to a temporary file, and commit renames that file onto the target. fd_ and
 * tempPath_ tell the destructor what is still to be closed or removed, so an exception during
 * writing needs no cleanup by the caller.
 */
#include "result_files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tess {
namespace {

constexpr size_t kBlock = size_t{1} << 16;

}  // namespace

void appendGeneral(std::string& out, double v) {
    // The longest finite result, such as -1.79769e+308, takes 13 characters, so the conversion
    // can't run out of room. 1234567.0 gives 1.23457e+06.
    char text[32];
    // General format with precision 6 is defined as printf's %g; -0, the
    // infinities and NaNs come out as %g writes them too.
    const auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
    out.append(text, res.ptr);
}

void appendDecimal(std::string& out, int64_t v) {
    char text[24];
    const auto res = std::to_chars(text, text + sizeof text, v);
    out.append(text, res.ptr);
}

ResultFile::ResultFile(std::string path) : path_(std::move(path)) {
    // A fresh name in the same folder, so that the final rename stays within
    // one file system; created with O_EXCL, the usual permissions apply.
    const std::string base = path_ + ".tmp" + std::to_string(::getpid()) + ".";
    // For r.txt in process 4321 this tries r.txt.tmp4321.0, then .1 and so on while the name is
    // taken, up to .100; another error ends it at once.
    for (int attempt = 0;; ++attempt) {
        tempPath_ = base + std::to_string(attempt);
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST || attempt >= 100) {
            const int err = errno;
            tempPath_.clear();
            fail(err);
        }
    }
    buffer_.reserve(kBlock + 64);
}

ResultFile::~ResultFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void ResultFile::append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBlock) flushBuffer();
}

void ResultFile::appendValue(double v) {
    appendGeneral(buffer_, v);
    buffer_.push_back(' ');
    if (buffer_.size() >= kBlock) flushBuffer();
}

void ResultFile::appendValue(int64_t v) {
    appendDecimal(buffer_, v);
    buffer_.push_back(' ');
    if (buffer_.size() >= kBlock) flushBuffer();
}

void ResultFile::flushBuffer() {
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal is repeated.
        const ssize_t wrote = ::write(fd_, data, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
    buffer_.clear();
}

void ResultFile::commit() {
    flushBuffer();
    const int fd = fd_;
    // Reset before close, so that the destructor doesn't close the same number again when close
    // reports an error and fail throws.
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(errno);
    // Emptied only after the rename: if that fails, the destructor still removes the temporary
    // file.
    tempPath_.clear();
}

void ResultFile::fail(int err) {
    throw std::runtime_error("cannot write result file '" + path_ + "': " +
                             std::generic_category().message(err));
}

void writeResultFile(const std::string& path, const std::vector<int32_t>& values) {
    ResultFile file(path);
    // The cast picks the int64_t overload; a plain int32_t converts equally well to double, and
    // the call would be ambiguous. No values give an empty file.
    for (const int32_t v : values) file.appendValue(static_cast<int64_t>(v));
    file.commit();
}

void writeResultFile(const std::string& path, const std::vector<double>& values) {
    ResultFile file(path);
    for (const double v : values) file.appendValue(v);
    file.commit();
}

void writeIntegerFile(const std::string& path, int64_t value) {
    ResultFile file(path);
    std::string text;
    appendDecimal(text, value);
    // append adds no space, as appendValue would.
    file.append(text);
    file.commit();
}

}  // namespace tess
