#include "result_set.h"

#include <set>
#include <string>

namespace tess {

void publishAll(const std::vector<AtomicFile*>& files) {
    for (const AtomicFile* f : files) f->checkTarget();
    for (AtomicFile* f : files) f->publish();
    std::set<std::string> folders;
    for (const AtomicFile* f : files) {
        const size_t slash = f->path().rfind('/');
        const std::string folder = slash == std::string::npos ? "" : f->path().substr(0, slash);
        if (folders.insert(folder).second) syncFolderOf(f->path());
    }
}

}  // namespace tess
