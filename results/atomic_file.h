// A file that replaces its target only when complete: the bytes go to a new
// file beside the target, which is renamed onto it at the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
    // "." + attempt, created exclusively with the usual permissions).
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
    // and short writes). Only before finish().
    void write(std::string_view bytes);
    // Closes the file; the target is still untouched. Once only.
    void finish();
    // Renames the finished file onto the target. Once only, after finish().
    void publish();
    // finish() then publish().
    void commit();

  private:
    [[noreturn]] void fail(int err) const;

    std::string path_;
    std::string tempPath_;  // empty once published (or never created)
    int fd_ = -1;           // -1 once finished
};

}  // namespace tess
