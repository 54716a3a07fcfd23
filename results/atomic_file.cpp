#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tess {

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    const std::string base = path_ + ".tmp" + std::to_string(::getpid()) + ".";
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
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd_, data, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

void AtomicFile::finish() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

void AtomicFile::publish() {
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(errno);
    tempPath_.clear();
}

void AtomicFile::commit() {
    finish();
    publish();
}

void AtomicFile::fail(int err) const {
    throw std::runtime_error("cannot write result file '" + path_ +
                             "': " + std::generic_category().message(err));
}

}  // namespace tess
