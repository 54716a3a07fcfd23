/*
 * Both result paths come from one rule, so P and G differ only in stem: folder "out", 20 files and
 * the npy format give "out/P_20.npy" and "out/G_20.npy".
 */
#include "batch_settings.h"

namespace tess {
namespace {

std::string resultPath(const BatchSettings& s, const char* stem) {
    std::string path = s.outputDir;
    if (path.empty() || path.back() != '/') path += '/';
    path += stem;
    path += std::to_string(s.fileCount);
    if (s.format == ResultFormat::Npy) path += ".npy";
    return path;
}

}  // namespace

std::string pivotFilePath(const BatchSettings& s) {
    return resultPath(s, "P_");
}

std::string factorFilePath(const BatchSettings& s) {
    return resultPath(s, "G_");
}

}  // namespace tess
