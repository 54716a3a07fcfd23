// A file that replaces its target only when complete: the bytes go to a new
// file beside the target, which is renamed onto it at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_digest.h"

namespace tess {

// One file being written under a temporary name in the target's folder (so
// that the rename stays within one file system). The target is untouched
// until publish(); a file destroyed before publish() removes its temporary
// file. Writing ends in two steps, finish() (everything on disk, the file
// closed) and publish() (the rename), so that several files can all be
// finished before the first one replaces its target; commit() does both.
// Every failure throws std::runtime_error "cannot write result file 'PATH':
// REASON" naming the target and the system's reason.
class AtomicFile {
  public:
    // Creates the temporary file beside path (path + ".tmp" + process id +
    // "." + attempt, created exclusively with the usual permissions) and
    // records it for removeTemporaries (temp_registry.h).
    // Passes the test point "temporary" (test_point.h) once the file exists.
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The target.
    const std::string& path() const { return path_; }
    // The temporary file until publish() (empty after it), for writers
    // that fill it through another handle before it is published.
    const std::string& temporaryPath() const { return tempPath_; }

    // Writes all of bytes at the end of the file (retried after interrupts
    // and short writes), adds them to the file's check and starts the
    // disk's writing of every whole 16 MB written (so that finish() waits
    // for the last piece only). Only before finish().
    void write(std::string_view bytes);
    // Flushes the file to disk (fsync) and closes it; the target is still
    // untouched. Once only.
    void finish();
    // Throws (EISDIR) when the target is a folder, which no rename could
    // replace. Lets a set of files fail before the first one is renamed.
    void checkTarget() const;
    // Renames the finished file onto the target. Once only, after finish().
    void publish();
    // finish() then publish().
    void commit();
    // After finish(): the fileCheck of the temporary as write() gave its
    // bytes, without reading it; nothing when the temporary no longer has
    // the size and modification time it had at finish() (filled through
    // another handle since) or is gone, so that the caller reads it.
    std::optional<FileCheck> writtenCheck() const;

  private:
    [[noreturn]] void fail(int err) const;

    std::string path_;
    std::string tempPath_;      // empty once published (or never created)
    int fd_ = -1;               // -1 once finished
    int slot_ = -1;             // in the table of temporaries
    CheckStream written_;       // the bytes write() gave
    int64_t handedToDisk_ = 0;  // the bytes whose writing to disk has been started
    int64_t finishedSize_ = -1;
    int64_t finishedTimeSeconds_ = 0, finishedTimeNanoseconds_ = 0;
};

// True when entry (a name in the target's folder) is one of the temporary
// names that AtomicFile gives for a target named targetName: targetName +
// ".tmp" + digits + "." + digits; pid receives the process id in it.
bool isTemporaryName(std::string_view targetName, std::string_view entry, long& pid);

// Flushes the folder holding path (its parent, "." when it has none) to
// disk, so that renames into it last. Throws std::runtime_error "cannot
// write result file 'PATH': REASON".
void syncFolderOf(const std::string& path);

}  // namespace tess
