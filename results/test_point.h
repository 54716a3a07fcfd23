// Named instants of writing and publishing result files, at which a test
// build may act (stop the process, send it a signal). The library holds
// only a weak reference: a program that does not define tessTestPoint (every
// shipped one) passes each point with one null check.
#pragma once

#include <string>

extern "C" {
// Defined only by a test object linked into a test build of a program.
// point is one of "temporary" (a temporary result file was just created),
// "recorded" (the intent record of a publication is on disk, no file is
// renamed yet) and "renamed" (one file of a publication was just renamed;
// path is its target).
void tessTestPoint(const char* point, const char* path) __attribute__((weak));
}

namespace tess {

inline void testPoint(const char* point, const std::string& path) {
    if (tessTestPoint) tessTestPoint(point, path.c_str());
}

}  // namespace tess
