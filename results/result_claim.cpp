#include "result_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "atomic_file.h"
#include "publication_record.h"
#include "temp_registry.h"

namespace tess {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

[[noreturn]] void cannotCreate(const std::string& lockPath, int err) {
    throw std::runtime_error("cannot create lock file '" + lockPath +
                             "': " + std::generic_category().message(err));
}

bool processGone(long pid) {
    return pid > 0 && pid != static_cast<long>(::getpid()) &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

void removeOrphans(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string prefix = slash == std::string::npos ? "" : folder;
    std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.c_str()));
    if (!listing) return;  // nothing to tidy where nothing can be listed
    while (const dirent* entry = ::readdir(listing.get())) {
        long pid = 0;
        if (!isTemporaryName(name, entry->d_name, pid) || !processGone(pid)) continue;
        const std::string path = prefix + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
}

namespace {

// The lock of the result names whose first target is target, taken without
// waiting; -1 when another process holds it (or it cannot be made).
int lockWithoutWaiting(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat held {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        return fd;
    ::close(fd);
    return -1;
}

// The intent records of other result names in the folder of ownTarget:
// each publication completed while its lock is held, as its own next run
// would (a record of a live run, whose lock is held, is left alone).
void completeOtherPublications(const std::string& ownTarget, std::vector<std::string>& notes) {
    const size_t slash = ownTarget.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : ownTarget.substr(0, slash + 1);
    const std::string own = ownTarget.substr(prefix.size());
    std::vector<std::string> others;
    {
        std::unique_ptr<DIR, DirCloser> listing(::opendir(prefix.empty() ? "." : prefix.c_str()));
        if (!listing) return;
        while (const dirent* entry = ::readdir(listing.get())) {
            std::string target;
            if (recordedTarget(entry->d_name, target) && target != own)
                others.push_back(prefix + target);
        }
    }
    for (const std::string& target : others) {
        const std::string lockPath = target + ".lock";
        const int fd = lockWithoutWaiting(lockPath);
        if (fd < 0) continue;
        try {
            if (isPublicationRecord(publicationRecordPath(target)))
                if (std::string note = completeInterruptedPublication(target); !note.empty())
                    notes.push_back(std::move(note));
        } catch (const std::runtime_error&) {
            // Its own next run reports it.
        }
        ::unlink(lockPath.c_str());
        ::close(fd);
    }
}

}  // namespace

ResultClaim::ResultClaim(const std::vector<std::string>& targets)
    : lockPath_(targets.at(0) + ".lock") {
    // A run that ends removes the lock file while it holds the lock; one
    // that locked the file just before it was removed tries again on the
    // file now in its place.
    for (int attempt = 0;; ++attempt) {
        fd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) cannotCreate(lockPath_, errno);
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (err == EWOULDBLOCK)
                throw ResultsBusyError("another run is writing '" + targets[0] + "' (lock file '" +
                                       lockPath_ + "' is held)");
            cannotCreate(lockPath_, err);
        }
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) == 0 && ::stat(lockPath_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        ::close(fd_);
        fd_ = -1;
        if (attempt >= 100) cannotCreate(lockPath_, EAGAIN);
    }
    slot_ = registerTemporary(lockPath_.c_str());
    // Before the orphans go: a publication cut short needs its temporaries.
    if (std::string note = completeInterruptedPublication(targets[0]); !note.empty())
        notes_.push_back(std::move(note));
    completeOtherPublications(targets[0], notes_);
    for (const std::string& target : targets) removeOrphans(target);
    removeOrphans(publicationRecordPath(targets[0]));
}

ResultClaim::~ResultClaim() {
    ::unlink(lockPath_.c_str());
    forgetTemporary(slot_);
    ::close(fd_);
}

}  // namespace tess
