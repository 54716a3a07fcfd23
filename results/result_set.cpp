#include "result_set.h"

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <set>
#include <string>

#include "publication_record.h"
#include "temp_registry.h"
#include "test_point.h"

namespace tess {

namespace {

// SIGINT and SIGTERM held back while it lives, so that a signal arriving
// between two renames takes effect only after the last one.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, &before_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t before_;
};

// A stop signal waits while it lives, whichever thread it reaches.
class PublicationUnderWay {
  public:
    PublicationUnderWay() { beginPublication(); }
    ~PublicationUnderWay() { endPublication(); }
    PublicationUnderWay(const PublicationUnderWay&) = delete;
    PublicationUnderWay& operator=(const PublicationUnderWay&) = delete;
};

}  // namespace

void publishAll(const std::vector<AtomicFile*>& files) {
    for (const AtomicFile* f : files) f->checkTarget();
    // A stop signal before the record is written removes it with the
    // temporaries; from the first rename to the last it waits.
    std::optional<PublicationRecord> record;
    if (files.size() > 1 && inOneFolder(files)) record.emplace(files);
    {
        const StopSignalsHeld held;
        const PublicationUnderWay underWay;
        testPoint("recorded", files.front()->path());
        size_t renamed = 0;
        try {
            for (AtomicFile* f : files) {
                f->publish();
                ++renamed;
                testPoint("renamed", f->path());
            }
        } catch (...) {
            // Some files new, others old: the record tells the next run.
            if (record && renamed > 0) record->keep();
            throw;
        }
        record.reset();
    }
    std::set<std::string> folders;
    for (const AtomicFile* f : files) {
        const size_t slash = f->path().rfind('/');
        const std::string folder = slash == std::string::npos ? "" : f->path().substr(0, slash);
        if (folders.insert(folder).second) syncFolderOf(f->path());
    }
}

}  // namespace tess
