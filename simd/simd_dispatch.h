// The choice between the vectorised (AVX2) paths and the plain ones. The
// plain paths are always built and always correct; the AVX2 paths give the
// same bits faster on processors that have AVX2.
//
// A dispatched entry point holds a table with one implementation per path
// and calls forActivePath(table): the path is decided once per process, at
// first use, and again only when setForcePlain changes it, so a call costs
// one load and an indexed call, never a test of the processor.
#pragma once

namespace tess {

// The implementations a dispatched entry point chooses between. Plain is the
// path of every processor (the reference loops, or their SSE2 forms where an
// entry point has one); Avx2 needs cpuHasAvx2().
enum class SimdPath : int { Plain = 0, Avx2 = 1 };
constexpr int kSimdPathCount = 2;

// True when this processor can run the AVX2 paths (checked once).
bool cpuHasAvx2();

// The path the dispatched entry points take (gramMatrix, icdFactor, and the
// out-of-core engine's chi2KernelBatch and updateColumn): Avx2 when the
// processor has AVX2, the build was not configured with TESS_FORCE_PLAIN,
// and setForcePlain(true) is not in effect; Plain otherwise.
SimdPath activeSimdPath();

// activeSimdPath() == SimdPath::Avx2.
bool simdEnabled();

// Test seam: true makes every dispatched entry point take the plain path
// until it is called again with false. Process-wide; not meant to be flipped
// while another thread computes.
void setForcePlain(bool on);

// The entry of byPath for the active path. Reads the table; allocates
// nothing.
template <class Implementation>
const Implementation& forActivePath(const Implementation (&byPath)[kSimdPathCount]) {
    return byPath[static_cast<int>(activeSimdPath())];
}

}  // namespace tess
