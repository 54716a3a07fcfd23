// Linked into engine_tests_plain only: every test of that binary starts with
// the plain paths forced (the vectorised ones are not taken even where the
// processor has AVX2), so the engine's suites also cover the paths that
// processors without AVX2 take. A test may still choose a path itself.
#include <gtest/gtest.h>

#include "simd_dispatch.h"

namespace {

class ForcePlainListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { tess::setForcePlain(true); }
    void OnTestEnd(const ::testing::TestInfo&) override { tess::setForcePlain(false); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForcePlainListener);
    return true;
}();

}  // namespace
