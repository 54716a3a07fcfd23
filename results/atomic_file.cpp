/*
 * Writes a file under a temporary name, syncs it and renames it onto the target. fd_ is open until
 * finish() and tempPath_ is set until publish(), and the destructor goes by these two to clean up
 * whatever stage was reached. Errors go through failFor, which names the target rather than the
 * temporary. commit() does not flush the folder; the rename is only sure to last after
 * syncFolderOf.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_registry.h"
#include "test_point.h"

namespace tess {
namespace {

constexpr int64_t kHandToDiskBytes = int64_t{16} << 20;

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    const std::string base = path_ + ".tmp" + std::to_string(::getpid()) + ".";
    for (int attempt = 0;; ++attempt) {
        tempPath_ = base + std::to_string(attempt);
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        // Only a name already taken is worth another try, up to number 100; a missing folder or a
        // refused permission fails at once.
        if (errno != EEXIST || attempt >= 100) {
            const int err = errno;
            tempPath_.clear();
            fail(err);
        }
    }
    slot_ = registerTemporary(tempPath_.c_str());
    testPoint("temporary", path_);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    forgetTemporary(slot_);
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
    written_.add(bytes);
    // Without this the disk starts on the dirty pages late, and fsync then
    // waits for all of them (0.27 s for 717 MB here). A hint only: fsync
    // reports what fails.
    const int64_t written = written_.bytes();
    if (written - handedToDisk_ >= kHandToDiskBytes) {
        // Only whole 16 MiB pieces are started: at 20 MiB written with none handed over, whole is
        // 16 MiB, and the 4 MiB tail waits until the total reaches 32 MiB or finish() syncs it.
        const int64_t whole = written - written % kHandToDiskBytes;
        ::sync_file_range(fd_, handedToDisk_, whole - handedToDisk_, SYNC_FILE_RANGE_WRITE);
        handedToDisk_ = whole;
    }
}

void AtomicFile::finish() {
    const int fd = fd_;
    // Cleared before anything can throw, so that the destructor does not close the same descriptor
    // again.
    fd_ = -1;
    struct stat st {};
    if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err);
    }
    if (::close(fd) != 0) fail(errno);
    finishedSize_ = st.st_size;
    finishedTimeSeconds_ = st.st_mtim.tv_sec;
    finishedTimeNanoseconds_ = st.st_mtim.tv_nsec;
}

std::optional<FileCheck> AtomicFile::writtenCheck() const {
    struct stat st {};
    if (finishedSize_ < 0 || tempPath_.empty() || ::stat(tempPath_.c_str(), &st) != 0 ||
        st.st_size != finishedSize_ || st.st_mtim.tv_sec != finishedTimeSeconds_ ||
        st.st_mtim.tv_nsec != finishedTimeNanoseconds_)
        return std::nullopt;
    // Bytes that another handle added before finish() are in the size but not in the hash, so a
    // differing count gives no check.
    if (written_.bytes() != finishedSize_) return std::nullopt;
    return written_.check();
}

void AtomicFile::checkTarget() const {
    struct stat target {};
    // A target that does not exist yet makes stat fail and passes.
    if (::stat(path_.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) fail(EISDIR);
}

void AtomicFile::publish() {
    // When the rename fails, tempPath_ and slot_ keep their values, so the destructor still
    // removes the temporary.
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(errno);
    tempPath_.clear();
    forgetTemporary(slot_);
    slot_ = -1;
}

void AtomicFile::commit() {
    finish();
    publish();
}

namespace {

[[noreturn]] void failFor(const std::string& path, int err) {
    throw std::runtime_error("cannot write result file '" + path +
                             "': " + std::generic_category().message(err));
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

void AtomicFile::fail(int err) const {
    failFor(path_, err);
}

bool isTemporaryName(std::string_view targetName, std::string_view entry, long& pid) {
    constexpr std::string_view kTmp = ".tmp";
    if (entry.size() <= targetName.size() + kTmp.size() ||
        entry.substr(0, targetName.size()) != targetName ||
        entry.substr(targetName.size(), kTmp.size()) != kTmp)
        return false;
    const std::string_view rest = entry.substr(targetName.size() + kTmp.size());
    const size_t dot = rest.find('.');
    // For target "a.npy", the entry "a.npy.tmp123.0" leaves "123.0": the dot is at 3 and pid
    // becomes 123. At most nine digits are taken before the dot, so stol cannot overflow. pid is
    // left as it was when the result is false.
    if (dot == std::string_view::npos || !allDigits(rest.substr(0, dot)) ||
        !allDigits(rest.substr(dot + 1)) || dot > 9)
        return false;
    pid = std::stol(std::string(rest.substr(0, dot)));
    return true;
}

void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) failFor(path, errno);
    const int synced = ::fsync(fd);
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (synced != 0) failFor(path, err);
}

}  // namespace tess
