/*
 * Forks a child that finishes all temporary files, keeps a record of them, renames only the first
 * few and leaves through _exit, so no destructor gets to tidy the disk.
 */
#include "interrupted_publication.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "atomic_file.h"
#include "publication_record.h"

namespace tess::test {

bool leaveInterruptedPublication(const std::vector<std::string>& targets,
                                 const std::vector<std::string>& contents, size_t renamed) {
    const pid_t child = fork();
    if (child == 0) {
        try {
            std::vector<AtomicFile*> files;
            for (size_t i = 0; i < targets.size(); ++i) {
                // Never destroyed: _exit below leaves every file as it is.
                auto* file = new AtomicFile(targets[i]);
                file->write(contents[i]);
                file->finish();
                files.push_back(file);
            }
            auto* record = new PublicationRecord(files);
            record->keep();
            // renamed must not exceed the number of targets; 0 leaves the record with no file
            // renamed.
            for (size_t i = 0; i < renamed; ++i) files[i]->publish();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    // A failed fork gives -1 and is reported as false without waiting.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace tess::test
