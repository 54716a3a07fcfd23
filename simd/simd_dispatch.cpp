#include "simd_dispatch.h"

#include <atomic>

namespace tess {

namespace {

// The path taken when nothing is forced.
SimdPath fastestPath() {
#ifdef TESS_FORCE_PLAIN
    return SimdPath::Plain;
#else
    return cpuHasAvx2() ? SimdPath::Avx2 : SimdPath::Plain;
#endif
}

// The active path, decided at first use.
std::atomic<SimdPath>& activePath() {
    static std::atomic<SimdPath> path{fastestPath()};
    return path;
}

}  // namespace

bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

SimdPath activeSimdPath() {
    return activePath().load(std::memory_order_relaxed);
}

bool simdEnabled() {
    return activeSimdPath() == SimdPath::Avx2;
}

void setForcePlain(bool on) {
    activePath().store(on ? SimdPath::Plain : fastestPath(), std::memory_order_relaxed);
}

}  // namespace tess
