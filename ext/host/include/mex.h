/*
 * The extension interface of our in-process host: the array handle, the
 * entry every extension defines, and the host operations an extension may
 * call. The same gateway sources build against GNU Octave's own mex.h, so
 * every name here also exists there with the same meaning; only the calls
 * the gateways need are offered.
 *
 * Usable from C and C++. The host implementation is the tess_host library.
 */
#ifndef TESS_HOST_MEX_H
#define TESS_HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Opaque array handle: a matrix of one class, owned by the host. */
typedef struct tess_host_array mxArray;

/* Dimension and element counts. */
typedef size_t mwSize;

/* Whether a new numeric matrix has an imaginary part. */
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#define TESS_HOST_API __attribute__((visibility("default")))

/* The entry of every extension: nlhs results requested (the host offers
 * max(nlhs, 1) slots in plhs), nrhs arguments in prhs (read only). */
TESS_HOST_API void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* Shape and class queries. */
TESS_HOST_API size_t mxGetM(const mxArray* a);                /* rows */
TESS_HOST_API size_t mxGetN(const mxArray* a);                /* columns */
TESS_HOST_API size_t mxGetNumberOfElements(const mxArray* a); /* rows * columns */
TESS_HOST_API bool mxIsEmpty(const mxArray* a);               /* no elements */
TESS_HOST_API bool mxIsDouble(const mxArray* a);
TESS_HOST_API bool mxIsSingle(const mxArray* a);
TESS_HOST_API bool mxIsUint8(const mxArray* a);
TESS_HOST_API bool mxIsNumeric(const mxArray* a); /* double, single or integer */
TESS_HOST_API bool mxIsChar(const mxArray* a);
TESS_HOST_API bool mxIsLogical(const mxArray* a);
TESS_HOST_API bool mxIsComplex(const mxArray* a);
TESS_HOST_API bool mxIsSparse(const mxArray* a);
TESS_HOST_API const char* mxGetClassName(const mxArray* a); /* "double", "char", ... */

/* Real part of a double array, column-major: element (i, j) at i + j * rows.
 * NULL for arrays of any other class. */
TESS_HOST_API double* mxGetPr(const mxArray* a);
/* The elements of a logical array, one byte each (0 or 1), column-major.
 * NULL for arrays of any other class. */
typedef unsigned char mxLogical;
/* The real part of an array of any class, its elements column-major (NULL
 * when empty). */
TESS_HOST_API void* mxGetData(const mxArray* a);
TESS_HOST_API mxLogical* mxGetLogicals(const mxArray* a);
/* The first element of a numeric, logical or char array as a double (0.0
 * when empty): the value the host holds, which for an integer literal of
 * 2^53 or more passed as it is (GNU Octave 7) differs from the bits that
 * mxGetPr shows. */
TESS_HOST_API double mxGetScalar(const mxArray* a);

/* A new rows x columns double matrix, every element 0.0. NULL when memory
 * runs out. Owned by the caller until stored in a result slot. */
TESS_HOST_API mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity flag);
/* A new 1 x strlen(text) character array. */
TESS_HOST_API mxArray* mxCreateString(const char* text);
/* Releases an array not handed back to the host; NULL is ignored. */
TESS_HOST_API void mxDestroyArray(mxArray* a);

/* Copies a character array into buf as a NUL-terminated 8-bit string of at
 * most size - 1 characters. 0 when it fit, 1 when cut short or not char. */
TESS_HOST_API int mxGetString(const mxArray* a, char* buf, mwSize size);

/* Zero-filled block of count * size bytes from the host's allocator, NULL
 * when memory runs out; every block is released with mxFree before the
 * entry returns. */
TESS_HOST_API void* mxCalloc(size_t count, size_t size);
TESS_HOST_API void mxFree(void* block);

/* printf-style text on the host console, unchanged (no newline added). */
TESS_HOST_API int mexPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Raises a host error with an identifier of the form "component:mnemonic"
 * and a printf-style message. Does not return to the caller: the host
 * unwinds to where it entered the extension. */
TESS_HOST_API void mexErrMsgIdAndTxt(const char* id, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#if defined(__cplusplus)
}
#endif

#endif /* TESS_HOST_MEX_H */
