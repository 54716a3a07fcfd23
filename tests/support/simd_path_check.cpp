// Linked into every GoogleTest executable (tess_add_gtest): ctest runs some
// suites once per instruction-set path through TESS_SIMD. Where the
// processor lacks the path named, every test of the run is skipped with a
// message saying so (visible in ctest's output as a skip, never a pass); any
// other bad value fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "simd_dispatch.h"

namespace {

class SimdPathCheck : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* env = std::getenv("TESS_SIMD");
        if (!env || !*env) return;
        for (int p = 0; p < tess::kSimdPathCount; ++p) {
            const tess::SimdPath path = static_cast<tess::SimdPath>(p);
            if (std::strcmp(env, tess::simdPathName(path)) == 0 && !tess::cpuHasPath(path))
                GTEST_SKIP() << "TESS_SIMD=" << env << ": this processor has no " << env << " path";
        }
        try {
            tess::activeSimdPath();
        } catch (const tess::SimdPathError& e) {
            FAIL() << e.what();
        }
    }
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new SimdPathCheck);
    return true;
}();

}  // namespace
