// Choice between the vectorised (AVX2) paths and the plain reference loops.
// The plain loops are always built and always correct; the AVX2 paths give
// the same bits faster on processors that have AVX2.
#pragma once

namespace tess {

// True when this processor can run the AVX2 paths (checked once).
bool cpuHasAvx2();

// True when the dispatched entry points (gramMatrix, icdFactor, kernelColumn,
// and the out-of-core engine's chi2KernelBatch and updateColumn) take the
// AVX2 path: the processor has AVX2, the build was not configured
// with TESS_FORCE_PLAIN, and setForcePlain(true) is not in effect.
bool simdEnabled();

// Test seam: true makes every dispatched entry point take the plain path
// until it is called again with false. Process-wide; not meant to be flipped
// while another thread computes.
void setForcePlain(bool on);

}  // namespace tess
