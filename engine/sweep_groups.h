// The grouping of the sweep's columns shared by the vector paths
// (avx2_column_update.cpp, avx512_column_update.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

#include "column_update.h"

namespace tess {

// The most columns a sweep takes together over one load of G.
constexpr int kSweepGroup = 4;

// The columns of `columns` that take any of the finished columns [tb, te),
// as runs of up to kSweepGroup neighbours that start at the same column
// t0 = max(tb, from): each next() fills col[0..size) with their entries and
// g[0..size) with their multipliers of column t0 on, false when none are
// left. The columns are disjoint, so any grouping gives the same bits.
// Allocates nothing.
struct SweepGroups {
    SweepGroups(const SweptColumn* columns, int32_t count, int32_t tb, int32_t te)
        : columns(columns), count(count), tb(tb), te(te) {}

    const SweptColumn* columns;
    int32_t count, tb, te;
    int32_t c = 0;  // the next column to look at
    double* col[kSweepGroup] = {};
    const double* g[kSweepGroup] = {};
    int size = 0;
    int32_t t0 = 0;

    bool next() {
        size = 0;
        for (; c < count; ++c) {
            const SweptColumn& s = columns[c];
            const int32_t start = std::max(tb, s.from);
            if (start >= te) continue;
            if (size > 0 && (start != t0 || size == kSweepGroup)) break;
            t0 = start;
            col[size] = s.col;
            g[size++] = s.multipliers + (start - s.from);
        }
        return size > 0;
    }
};

}  // namespace tess
