// tessgram(X, gamma) -> K: the full N x N chi-squared kernel matrix of the N
// columns of X, exactly symmetric with a unit diagonal.
// tessgram(X, Y, gamma) -> K: the NX x NY cross kernel of the columns of X
// against the columns of Y, every entry evaluated (the bits of tess.chi2_gram
// of the rows X', Y' in Python).
#include "gateway.h"
#include "gram.h"

namespace {

void tessgram(const tessext::Call& call) {
    if (call.nrhs >= 3) {
        tessext::checkCounts(call, 3, "data matrix X, data matrix Y, gamma", 1);
        const tessext::DataMatrix X = tessext::dataMatrix(call, 0);
        const tessext::DataMatrix Y = tessext::dataMatrix(call, 1);
        if (Y.m != X.m)
            throw tessext::GatewayError("badData", "X has " + std::to_string(X.m) +
                                                       " rows (features) but Y has " +
                                                       std::to_string(Y.m));
        const double gamma = tessext::gammaArgument(call, 2);
        tessext::OwnedArray K = tessext::newMatrix(X.n, Y.n, "cross kernel K");
        tess::crossGramMatrix(X.values, X.n, Y.values, Y.n, X.m, gamma, tessext::data(K));
        tessext::storeResults(call, &K, 1);
        return;
    }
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
