// A test extension that misbehaves on purpose, so that the suites can show
// the in-process host notices what it must. Its first argument selects what
// it does.
#include "mex.h"

extern "C" void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    static int notFromTheHost;
    const int mode = nrhs > 0 ? static_cast<int>(mxGetPr(prhs[0])[0]) : -1;
    switch (mode) {
        case 0:
            mxCalloc(10, sizeof(double));
            break;  // a block never freed
        case 1:
            mxCreateDoubleMatrix(2, 2, mxREAL);
            break;  // an array never stored
        case 2:
            mexPrintf("%s %d\n", "probe", 7);
            plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
            mxGetPr(plhs[0])[0] = 42.0;
            break;
        case 3:
            mexErrMsgIdAndTxt("probe:failed", "failed with %d", 3);
            break;
        case 4:
            mexErrMsgIdAndTxt("not an identifier", "bad id");
            break;
        case 5:
            mxFree(&notFromTheHost);
            break;
        case 6:  // a result stored before an error is dropped by the host
            plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
            mexErrMsgIdAndTxt("probe:late", "late");
            break;
        default:
            break;
    }
}
