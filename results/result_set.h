// Several result files replaced together: all of them complete on disk
// before the first one is renamed onto its target.
#pragma once

#include <vector>

#include "atomic_file.h"

namespace tess {

// Publishes files that are all finished (AtomicFile::finish, so each is on
// disk): checks every target first (a folder in a target's place fails
// before anything is renamed); for two or more files in one folder, reads
// them for their digests and writes the intent record (publication_record.h)
// and flushes it to disk; then renames them one after the other in the
// order given, removes the record and flushes the folders to disk. From the
// first rename to the last, SIGINT and SIGTERM wait, whichever thread they
// reach (beginPublication), so a stop signal sees all of them renamed or
// none. A failure before the renames leaves every target as it was; a
// process killed outright (SIGKILL) between the first rename and the last
// leaves the record, from which the next claim of the same names completes
// the publication (ResultClaim). Passes the test points "recorded" and
// "renamed" (test_point.h). Throws std::runtime_error "cannot write result
// file 'PATH': REASON"; a failing rename after the first keeps the record.
void publishAll(const std::vector<AtomicFile*>& files);

}  // namespace tess
