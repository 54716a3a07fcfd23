// tessfact(X, gamma, tol, maxrank) -> [G, P, rank, ratio]: pivoted
// incomplete Cholesky factor of the chi-squared kernel matrix of the columns
// of X, K(P, P) ~ G * G'.
#include "icd_gateway.h"
#include "kernel_functions.h"

namespace {

void tessfact(const tessext::Call& call) {
    tessext::checkFactorCounts(call, 4, "data matrix, gamma, tolerance, maximum rank");
    const tessext::FactorInputs in = tessext::factorInputs(call, 4);
    tessext::factorAndStore(call, tess::Chi2Kernel{in.gamma, in.X.m}, in);
}

}  // namespace

TESS_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    tessext::runEntry("tessfact", &tessfact, nlhs, plhs, nrhs, prhs);
}
