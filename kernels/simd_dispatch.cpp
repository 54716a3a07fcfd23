/*
 * Combines a processor probe made once, the build switch and an atomic flag into one answer,
 * recomputed at each call so that later calls see setForcePlain.
 */
#include "simd_dispatch.h"

#include <atomic>

namespace tess {

namespace {
std::atomic<bool> forcedPlain{false};
}  // namespace

bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool simdEnabled() {
#ifdef TESS_FORCE_PLAIN
    return false;
#else
    return cpuHasAvx2() && !forcedPlain.load(std::memory_order_relaxed);
#endif
}

void setForcePlain(bool on) {
    forcedPlain.store(on, std::memory_order_relaxed);
}

}  // namespace tess
