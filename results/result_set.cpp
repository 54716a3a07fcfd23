#include "result_set.h"

#include <pthread.h>
#include <signal.h>

#include <set>
#include <string>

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

}  // namespace

void publishAll(const std::vector<AtomicFile*>& files) {
    for (const AtomicFile* f : files) f->checkTarget();
    {
        const StopSignalsHeld held;
        for (AtomicFile* f : files) f->publish();
    }
    std::set<std::string> folders;
    for (const AtomicFile* f : files) {
        const size_t slash = f->path().rfind('/');
        const std::string folder = slash == std::string::npos ? "" : f->path().substr(0, slash);
        if (folders.insert(folder).second) syncFolderOf(f->path());
    }
}

}  // namespace tess
