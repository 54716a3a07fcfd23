// The right of one run to write a set of result names: an exclusive lock
// on a lock file beside them, and the removal of temporary files that runs
// killed outright left behind.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tess {

// Another run holds the lock of the same result names.
class ResultsBusyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Removes, beside target, the regular files named as AtomicFile names its
// temporaries whose process no longer exists (never a file of a live
// process or one of another name). Failures are ignored.
void removeOrphans(const std::string& target);

class ResultClaim {
  public:
    // Takes the lock on targets[0] + ".lock" (created when missing, with
    // the usual permissions) without waiting, completes a publication of
    // the same names that a killed process left half done
    // (completeInterruptedPublication; notes() tells), and so for every
    // other set of result names in the folder whose intent record a killed
    // run left (each under its own lock, skipped while another run holds
    // it), then removes, beside each
    // target, the regular files named as AtomicFile names its temporaries
    // whose process no longer exists (never a file of a live process or one
    // of another name). The lock file is recorded for removeTemporaries.
    // Throws ResultsBusyError "another run is writing 'TARGET' (lock file
    // 'LOCK' is held)" at once when another process holds the lock, and
    // std::runtime_error "cannot create lock file 'LOCK': REASON" when the
    // file cannot be made (a missing or read-only folder), or "cannot
    // complete the publication recorded in 'RECORD': REASON".
    explicit ResultClaim(const std::vector<std::string>& targets);
    // Removes the lock file, then releases the lock.
    ~ResultClaim();
    ResultClaim(const ResultClaim&) = delete;
    ResultClaim& operator=(const ResultClaim&) = delete;

    // One line for the user for each interrupted publication found and
    // completed (or the files it left stale); none when there was none.
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    std::string lockPath_;
    int fd_ = -1;
    int slot_ = -1;
    std::vector<std::string> notes_;
};

}  // namespace tess
