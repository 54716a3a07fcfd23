// Several result files replaced together: all of them complete on disk
// before the first one is renamed onto its target.
#pragma once

#include <vector>

#include "atomic_file.h"

namespace tess {

// Publishes files that are all finished (AtomicFile::finish, so each is on
// disk): checks every target first (a folder in a target's place fails
// before anything is renamed), then renames them one after the other in the
// order given (SIGINT and SIGTERM held back meanwhile, so a stop signal
// sees all of them renamed or none) and flushes their folders to disk. A
// failure before the renames leaves every target as it was; the only window
// left is between the first rename and the last, where a crash of the
// machine itself (or a failing rename) could show some files new and others
// old. Throws std::runtime_error "cannot
// write result file 'PATH': REASON".
void publishAll(const std::vector<AtomicFile*>& files);

}  // namespace tess
