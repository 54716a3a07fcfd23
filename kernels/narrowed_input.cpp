#include "narrowed_input.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "thread_count.h"
#include "thread_team.h"

namespace tess {
namespace {

// The fewest values a thread checks: fewer do not repay its start.
constexpr int64_t kLeastValuesEach = int64_t{1} << 18;

// The bits of a double or a float.
template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

// Copies values[0..count) into out as bytes; returns whether every one was
// an integer 0..255 other than -0.0: whether each value has the bits of the
// byte widened back. Written without a branch or an early exit so that the
// compiler vectorises it: a value out of range (NaN too) becomes 0.5 before
// the conversion, which is defined only in range, and then fails.
template <class T>
bool narrowChunk(const T* values, int64_t count, uint8_t* out) {
    BitsOf<T> differ = 0;
    for (int64_t i = 0; i < count; ++i) {
        const T v = values[i];
        const T inRange = v >= T(0) && v <= T(255) ? v : T(0.5);
        const int32_t b = static_cast<int32_t>(inRange);
        const T back = static_cast<T>(b);
        BitsOf<T> vBits, backBits;
        std::memcpy(&vBits, &v, sizeof v);
        std::memcpy(&backBits, &back, sizeof back);
        differ |= vBits ^ backBits;
        out[i] = static_cast<uint8_t>(b);
    }
    return differ == 0;
}

template <class T>
NarrowedBytes narrow(const T* values, int64_t count) {
    if (count <= 0) return {};
    // The first chunk on the calling thread, before any allocation of the
    // whole: data that is not bytes usually shows it at once.
    const int64_t first = std::min(count, kNarrowChunk);
    uint8_t head[kNarrowChunk];
    if (!narrowChunk(values, first, head)) return {};
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(count)]);
    if (!bytes) return {};
    std::copy(head, head + first, bytes.get());
    const int64_t tasks = (count - first + kNarrowChunk - 1) / kNarrowChunk;
    std::atomic<bool> failed{false};
    forEachDynamic(teamSize(count - first, kLeastValuesEach), tasks, [&](int64_t t) {
        if (failed.load(std::memory_order_relaxed)) return;
        const int64_t begin = first + t * kNarrowChunk;
        const int64_t n = std::min(kNarrowChunk, count - begin);
        if (!narrowChunk(values + begin, n, bytes.get() + begin))
            failed.store(true, std::memory_order_relaxed);
    });
    if (failed.load()) return {};
    return NarrowedBytes(std::move(bytes));
}

}  // namespace

NarrowedBytes narrowToBytes(const double* values, int64_t count) {
    return narrow(values, count);
}
NarrowedBytes narrowToBytes(const float* values, int64_t count) {
    return narrow(values, count);
}

}  // namespace tess
