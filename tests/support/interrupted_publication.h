// The files a publication leaves on disk when its process is killed
// between two renames, made for the tests that check what the next run
// does with them.
#pragma once

#include <string>
#include <vector>

namespace tess::test {

// In a child process that then ends at once (as a SIGKILL would end it,
// nothing tidied): writes contents[i] as the temporary file of targets[i]
// (AtomicFile), writes the intent record of their publication and renames
// the first `renamed` of them onto their targets. Returns false when the
// child failed.
bool leaveInterruptedPublication(const std::vector<std::string>& targets,
                                 const std::vector<std::string>& contents, size_t renamed);

}  // namespace tess::test
