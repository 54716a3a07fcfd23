#include "icd_gateway.h"

namespace tessext {

FactorInputs factorInputs(const Call& call) {
    FactorInputs in;
    in.X = dataMatrix(call, 0);
    in.gamma = gammaArgument(call, 1);
    in.tol = scalarArgument(call, 2, "tolerance", "badTolerance");
    in.maxrank = truncatedCount(call, 3, "maximum rank", "badMaxRank", 0, INT32_MAX);
    return in;
}

}  // namespace tessext
