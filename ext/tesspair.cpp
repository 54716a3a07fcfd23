// tesspair(X, gamma, tol, maxrank, split) -> [G, P, rank, ratio]: pivoted
// incomplete Cholesky factor of the mean of two chi-squared kernels, one over
// features 0 to split-1 and one over split to M-1 (0-based).
#include "icd_gateway.h"
#include "kernel_functions.h"

namespace {

void tesspair(const tessext::Call& call) {
    tessext::checkFactorCounts(call, 5, "data matrix, gamma, tolerance, maximum rank, split index");
    const tessext::FactorInputs in = tessext::factorInputs(call, 5);
    const int32_t split =
        tessext::truncatedCount(call, 4, "split index", "badSplit", 0, in.X.m, "M");
    tessext::factorAndStore(call, tess::PairKernel{in.gamma, in.X.m, split}, in);
}

}  // namespace

TESS_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    tessext::runEntry("tesspair", &tesspair, nlhs, plhs, nrhs, prhs);
}
