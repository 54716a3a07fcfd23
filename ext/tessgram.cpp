// tessgram(X, gamma) -> K: the full N x N chi-squared kernel matrix of the N
// columns of X, exactly symmetric with a unit diagonal.
#include "gateway.h"
#include "gram.h"

namespace {

void tessgram(const tessext::Call& call) {
    tessext::checkCounts(call, 2, "data matrix, gamma", 1);
    const tessext::DataMatrix X = tessext::dataMatrix(call, 0);
    const double gamma = tessext::gammaArgument(call, 1);
    tessext::OwnedArray K = tessext::newMatrix(X.n, X.n, "Gram matrix K");
    tess::gramMatrix(X.values, X.m, X.n, gamma, tessext::data(K));
    tessext::storeResults(call, &K, 1);
}

}  // namespace

TESS_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    tessext::runEntry("tessgram", &tessgram, nlhs, plhs, nrhs, prhs);
}
