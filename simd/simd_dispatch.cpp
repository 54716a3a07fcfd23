#include "simd_dispatch.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tess {

namespace {

// Register state that XCR0 must enable: SSE (bit 1) and AVX (bit 2) for the
// 256-bit registers; the opmask (bit 5) and both halves of the ZMM state
// (bits 6 and 7) besides for AVX-512. Without it the operating system does
// not save those registers on a context switch and the instructions fault.
constexpr uint64_t kAvxState = 0x6;
constexpr uint64_t kAvx512State = 0xE6;

struct CpuFeatures {
    bool avx2 = false;
    bool avx512 = false;
};

uint64_t enabledRegisterState() {
    uint32_t eax = 0, edx = 0;
    // xgetbv with ecx = 0 reads XCR0; the instruction exists when cpuid
    // reports OSXSAVE, which the caller has checked.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

CpuFeatures detect() {
    CpuFeatures has;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return has;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx) return has;
    const uint64_t state = enabledRegisterState();
    if (__get_cpuid_max(0, nullptr) < 7) return has;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    has.avx2 = (ebx & bit_AVX2) != 0 && (state & kAvxState) == kAvxState;
    has.avx512 = has.avx2 && (ebx & bit_AVX512F) != 0 && (state & kAvx512State) == kAvx512State;
    return has;
}

const CpuFeatures& features() {
    static const CpuFeatures has = detect();
    return has;
}

constexpr const char* kChoices = "plain, avx2 or avx512";

SimdPath chooseFromEnvironment() {
    const char* env = std::getenv("TESS_SIMD");
    if (!env || !*env) return fastestSimdPath();
    return simdPathNamed(env);
}

}  // namespace

bool cpuHasAvx2() {
    return features().avx2;
}

bool cpuHasAvx512() {
    return features().avx512;
}

bool cpuHasPath(SimdPath path) {
    switch (path) {
        case SimdPath::Plain:
            return true;
        case SimdPath::Avx2:
            return cpuHasAvx2();
        case SimdPath::Avx512:
            return cpuHasAvx512();
    }
    return false;
}

const char* simdPathName(SimdPath path) {
    switch (path) {
        case SimdPath::Plain:
            return "plain";
        case SimdPath::Avx2:
            return "avx2";
        case SimdPath::Avx512:
            return "avx512";
    }
    return "unknown";
}

unsigned availableSimdPaths() {
    unsigned paths = 0;
    for (int p = 0; p < kSimdPathCount; ++p)
        if (cpuHasPath(static_cast<SimdPath>(p))) paths |= 1u << p;
    return paths;
}

SimdPath simdPathNamed(const char* value, unsigned available) {
    for (int p = 0; p < kSimdPathCount; ++p) {
        const SimdPath path = static_cast<SimdPath>(p);
        if (std::strcmp(value, simdPathName(path)) != 0) continue;
        if (available & (1u << p)) return path;
        std::string there;
        for (int q = 0; q < kSimdPathCount; ++q)
            if (available & (1u << q))
                there += (there.empty() ? "" : ", ") + std::string(simdPathName(SimdPath(q)));
        throw SimdPathError("TESS_SIMD=" + std::string(value) + ": this processor cannot run the " +
                            value + " path (it can run: " + there + ")");
    }
    throw SimdPathError("invalid value '" + std::string(value) + "' for TESS_SIMD: expected " +
                        kChoices);
}

SimdPath fastestSimdPath() {
    if (cpuHasAvx512()) return SimdPath::Avx512;
    return cpuHasAvx2() ? SimdPath::Avx2 : SimdPath::Plain;
}

SimdPath activeSimdPath() {
    // A throwing initialiser leaves the variable uninitialised: the next
    // call reads the environment again and throws the same error.
    static const SimdPath path = chooseFromEnvironment();
    return path;
}

const char* activeSimdPathName() {
    return simdPathName(activeSimdPath());
}

}  // namespace tess
