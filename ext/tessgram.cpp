// tessgram(X, gamma) -> K: the full N x N chi-squared kernel matrix of the N
// columns of X, exactly symmetric with a unit diagonal.
// tessgram(X, Y, gamma) -> K: the NX x NY cross kernel of the columns of X
// against the columns of Y, every entry evaluated (the bits of tess.chi2_gram
// of the rows X', Y' in Python).
#include <type_traits>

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
        if (Y.type != X.type && Y.type != tess::InputType::Double)
            throw tessext::GatewayError("badData",
                                        "Y (argument 2) must have the class of X or be double");
        const double gamma = tessext::gammaArgument(call, 2);
        tessext::OwnedArray K = tessext::newMatrix(X.n, Y.n, "cross kernel K");
        double* k = tessext::data(K);
        tessext::withValues(X, [&](auto x) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(x)>>;
            if (Y.type == tess::InputType::Double)
                tess::crossGramMatrix(x, X.n, static_cast<const double*>(Y.values), Y.n, X.m, gamma,
                                      k);
            else
                tess::crossGramMatrix(x, X.n, static_cast<const T*>(Y.values), Y.n, X.m, gamma, k);
        });
        tessext::storeResults(call, &K, 1);
        return;
    }
    tessext::checkCounts(call, 2, "data matrix, gamma", 1);
    const tessext::DataMatrix X = tessext::dataMatrix(call, 0);
    const double gamma = tessext::gammaArgument(call, 1);
    tessext::OwnedArray K = tessext::newMatrix(X.n, X.n, "Gram matrix K");
    double* k = tessext::data(K);
    tessext::withValues(X, [&](auto x) { tess::gramMatrix(x, X.m, X.n, gamma, k); });
    tessext::storeResults(call, &K, 1);
}

}  // namespace

TESS_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    tessext::runEntry("tessgram", &tessgram, nlhs, plhs, nrhs, prhs);
}
