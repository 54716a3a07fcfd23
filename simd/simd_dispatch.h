// The choice between the instruction-set paths: plain, AVX2 and AVX-512. The
// plain paths are always built and always correct; the vector paths give the
// same bits faster on processors that have them.
//
// A dispatched entry point holds a table with one implementation per path
// and calls forActivePath(table): the path is decided once per process, at
// first use, so a call costs one load and an indexed call, never a test of
// the processor.
#pragma once

#include <stdexcept>

namespace tess {

// The implementations a dispatched entry point chooses between. Plain is the
// path of every processor (the reference loops, or their SSE2 forms where an
// entry point has one); Avx2 needs cpuHasAvx2(), Avx512 cpuHasAvx512().
enum class SimdPath : int { Plain = 0, Avx2 = 1, Avx512 = 2 };
constexpr int kSimdPathCount = 3;

// A TESS_SIMD value that names no path, or a path this processor cannot
// run; what() names the value and the choices.
struct SimdPathError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// True when this processor and its operating system can run the AVX2 paths:
// cpuid reports AVX2 and XCR0 (xgetbv) enables the SSE and AVX register
// state. Checked once.
bool cpuHasAvx2();

// True when they can run the AVX-512 paths: cpuid reports AVX2 and
// AVX-512 F, and XCR0 also enables the opmask and ZMM register state.
// Checked once.
bool cpuHasAvx512();

// cpuHasAvx2() / cpuHasAvx512() for the vector paths, true for Plain.
bool cpuHasPath(SimdPath path);

// "plain", "avx2" or "avx512": the name TESS_SIMD takes for the path.
const char* simdPathName(SimdPath path);

// The paths this processor has: bit p set for the path SimdPath(p).
unsigned availableSimdPaths();

// The path that TESS_SIMD's value names, among the paths of `available`
// (bits as availableSimdPaths()). Throws SimdPathError naming the value and
// the choices when it names none, or naming the paths there are when it
// names one outside `available`. Allocates only for the message of an error.
SimdPath simdPathNamed(const char* value, unsigned available = availableSimdPaths());

// The fastest path this processor has.
SimdPath fastestSimdPath();

// The path the dispatched entry points take: simdPathNamed(TESS_SIMD) when
// that variable is set and not empty, else fastestSimdPath(). The
// environment is read at the first call only; with a bad value every call
// throws the same SimdPathError, so front ends call this once before any
// work (and before starting threads) to report it.
SimdPath activeSimdPath();

// simdPathName(activeSimdPath()); throws as activeSimdPath().
const char* activeSimdPathName();

// The entry of byPath for the active path. Reads the table; allocates
// nothing; throws as activeSimdPath().
template <class Implementation>
const Implementation& forActivePath(const Implementation (&byPath)[kSimdPathCount]) {
    return byPath[static_cast<int>(activeSimdPath())];
}

}  // namespace tess
