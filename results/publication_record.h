// The intent record of a publication: which temporary files are about to be
// renamed onto which targets, with the digest of each, written and flushed
// to disk before the first rename. A process killed between the renames
// leaves it behind, and the next claim of the same result names finishes
// the publication from it (or says which file it left stale).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"

namespace tess {

// The record's name for a publication whose first target is firstTarget.
std::string publicationRecordPath(const std::string& firstTarget);

// True when name (an entry of a folder) is the name of an intent record;
// target then receives the name of its publication's first target.
bool recordedTarget(std::string_view name, std::string& target);

// True when the file at path begins as an intent record does (so that a
// file of another kind with such a name is never taken for one).
bool isPublicationRecord(const std::string& path);

// The record of one publication, on disk while the object holds it.
class PublicationRecord {
  public:
    // Reads every file (all finished, their temporaries in one folder) for
    // its digest, then writes the record beside files[0]'s target as an
    // AtomicFile (so it appears complete or not at all) and flushes it and
    // its folder to disk. The record is recorded for removeTemporaries.
    // Throws std::runtime_error "cannot write result file 'RECORD':
    // REASON".
    explicit PublicationRecord(const std::vector<AtomicFile*>& files);
    // Removes the record unless keep() was called.
    ~PublicationRecord();
    PublicationRecord(const PublicationRecord&) = delete;
    PublicationRecord& operator=(const PublicationRecord&) = delete;

    // Leaves the record on disk: some files are renamed, others are not.
    void keep() { kept_ = true; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int slot_ = -1;
    bool kept_ = false;
};

// True when all files' targets lie in one folder (the record needs it).
bool inOneFolder(const std::vector<AtomicFile*>& files);

// Finishes a publication of firstTarget's set that a killed process left
// (call it while holding the claim of those names, before orphaned
// temporaries are removed). With no record, does nothing and returns "".
// When every file of the record is on disk, under its temporary name or
// already renamed (its digest tells), renames the rest onto their targets
// and returns "completed an interrupted publication: renamed 'TEMP' to
// 'TARGET'[, ...]"; when some temporary is gone, removes the temporaries
// left (the half never published) and, if some target is already the new
// file, returns "'TARGET' is stale: ...", naming the stale targets and the
// new ones. An unreadable record is removed with a line saying so. The
// record is gone afterwards. Throws std::runtime_error "cannot complete the
// publication recorded in 'RECORD': REASON" when a rename fails.
std::string completeInterruptedPublication(const std::string& firstTarget);

}  // namespace tess
