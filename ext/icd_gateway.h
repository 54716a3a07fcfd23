// The part shared by the factorising gateways (tessfact, tessrbf, tesspair):
// reading the four common inputs and the trailing name-value options, and
// running the one factorisation loop with a kernel into the four results G,
// P, rank and residual ratio.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gateway.h"
#include "icd.h"

namespace tessext {

struct FactorInputs {
    DataMatrix X;               // input 1
    double gamma;               // input 2
    double tol;                 // input 3
    int32_t maxrank;            // input 4, truncated toward zero, 0 or more
    tess::PivotSettings pivot;  // the options 'pivot' and 'seed'
};

// Reads and checks inputs 1 to 4, and the name-value options from argument
// optionsFrom (0-based) on: 'pivot' with 'greedy', 'random' or 'accelerated',
// 'seed' with a whole number from 0 to 2^53, a later one overriding an
// earlier; names and rules exact, in lower case. Throws GatewayError naming the argument:
// badOption (a name that is not text or not an option, a name without a
// value), badPivot, badSeed, or the mnemonic of an input.
FactorInputs factorInputs(const Call& call, int optionsFrom);

// checkCounts for a factorising gateway: `inputs` inputs, then options.
inline void checkFactorCounts(const Call& call, int inputs, const char* names) {
    checkCounts(call, inputs, names, 4, true);
}

// Factors the kernel matrix of X: creates G (N x maxrank, zero-filled) and a
// position table, runs the loop, then creates P (1 x N, 1-based), rank and
// ratio, and stores the results the caller asked for (at least G). Throws
// outOfMemory when an array cannot be had, or when all of them together need
// more than the system has available (checked first); nothing stays
// allocated then.
template <class Kernel>
void factorAndStore(const Call& call, const Kernel& kernel, const FactorInputs& in) {
    const int32_t n = in.X.n;
    // G, the position table, the residuals of the loop and P, together.
    char shape[96];
    std::snprintf(shape, sizeof shape, "%d x %d doubles, with P and the working arrays", n,
                  in.maxrank);
    requireMemory("factor G", shape,
                  static_cast<double>(n) * (static_cast<double>(in.maxrank) + 3.0) * 8.0);
    HostBlock<int32_t> order(n, "position table");
    OwnedArray results[4];
    results[0] = newMatrix(n, in.maxrank, "factor G");
    const tess::IcdResult r = withValues(in.X, [&](auto values) {
        return tess::icdFactor(kernel, values, n, in.tol, in.maxrank, data(results[0]), order.get(),
                               in.pivot);
    });
    results[1] = newMatrix(1, n, "pivot list P");
    double* P = data(results[1]);
    for (int32_t j = 0; j < n; ++j) P[j] = static_cast<double>(order.get()[j]) + 1.0;
    results[2] = newScalar(static_cast<double>(r.rank), "rank");
    results[3] = newScalar(r.ratio, "residual ratio");
    storeResults(call, results, 4);
}

}  // namespace tessext
