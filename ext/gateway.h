// What every in-memory extension gateway shares: the error boundary,
// argument checks, host arrays and blocks owned by RAII, and the storing of
// results. Builds against our host's mex.h and GNU Octave's alike.
//
// Errors: every check throws GatewayError carrying the identifier's second
// half ("badMaxRank"); runGuarded turns it, std::bad_alloc and any other
// std::exception into plain text, after every C++ object of the work is
// gone, so that the entry can raise the host error safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "input_types.h"
#include "mex.h"

// The entry keeps default visibility whatever the build's default is.
#define TESS_MEX_ENTRY extern "C" __attribute__((visibility("default")))

namespace tessext {

// One call of an extension, as the host made it.
struct Call {
    const char* name;  // the extension's name, prefix of every error identifier
    int nlhs;
    mxArray** plhs;
    int nrhs;
    const mxArray** prhs;
};

class GatewayError : public std::runtime_error {
  public:
    GatewayError(const char* mnemonic, const std::string& message)
        : std::runtime_error(message), mnemonic_(mnemonic) {}
    const char* mnemonic() const { return mnemonic_; }

  private:
    const char* mnemonic_;  // a string literal
};

// Plain buffers for the host error, filled by runGuarded.
struct ErrorText {
    char id[96];
    char message[768];
};

using Work = void (*)(const Call& call);

// Runs work(call). Returns true when it completed; otherwise fills error with
// "name:mnemonic" and the message ("name:outOfMemory" for std::bad_alloc,
// "name:badThreadCount" for a bad TESS_THREADS, "name:badSimdPath" for a
// bad TESS_SIMD, "name:internal" for any
// other std::exception) and returns false. Other
// exceptions (a host's interrupt, say) pass through untouched, unwinding the
// work's objects on the way.
bool runGuarded(Work work, const Call& call, ErrorText& error);

// The whole body of an extension's mexFunction: runs work through runGuarded
// and, when it failed, raises the host error from plain buffers, so that
// nothing with a destructor is alive when the host leaves this frame.
void runEntry(const char* name, Work work, int nlhs, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]);

// Throws notEnoughInputs / tooManyInputs unless nrhs == inputs (names lists
// them for the message, e.g. "data matrix, gamma"), and tooManyOutputs when
// nlhs > maxOutputs. With optionsFollow, more arguments are accepted when
// the first of them is a char array (name-value options, read elsewhere).
void checkCounts(const Call& call, int inputs, const char* names, int maxOutputs,
                 bool optionsFollow = false);
// Throws tooManyOutputs when nlhs > maxOutputs.
void checkOutputs(const Call& call, int maxOutputs);

// Input arg (0-based) as a data matrix: M rows of features by N points, in
// the host's own storage (no copy).
struct DataMatrix {
    const void* values;    // column-major, point i at element i * m; never NULL
    tess::InputType type;  // double, single or uint8: read as it is (input_types.h)
    int32_t m;
    int32_t n;
};
// Throws badData unless the argument is a real, full double, single or
// uint8 matrix with at most 2^31 - 1 rows and columns.
DataMatrix dataMatrix(const Call& call, int arg);

// work(values) with X's values as a pointer to their element type (const
// double*, const float* or const uint8_t*); returns what work returns.
template <class Work>
auto withValues(const DataMatrix& X, Work&& work) {
    return tess::withInputType(X.type, X.values, work);
}

// The first element of a real, full, non-empty double argument; NaN and
// infinities pass. Throws mnemonic naming `what` and the argument otherwise.
double realScalar(const Call& call, int arg, const char* what, const char* mnemonic);

// The text of char argument arg (0-based): its mxGetN() characters copied
// with mxGetString into a zero-filled block of L + 1 bytes from mxCalloc
// (freed before return), taken up to the first NUL. Throws GatewayError
// `mnemonic` naming `what` and the argument unless it is a character row
// vector (or empty), outOfMemory when the block cannot be had.
std::string textArgument(const Call& call, int arg, const char* what, const char* mnemonic);

// realScalar for an argument that must hold exactly one element: throws
// mnemonic naming `what`, the argument and its size for more than one.
double scalarArgument(const Call& call, int arg, const char* what, const char* mnemonic);

// scalarArgument for gamma; throws badGamma for NaN and infinities too,
// and as checkGamma.
double gammaArgument(const Call& call, int arg);

// Throws GatewayError badGamma "gamma (argument N): gamma must not be
// negative; got G" for a gamma that tess::gammaFault refuses.
void checkGamma(double gamma, int arg);

// Throws outOfMemory naming `what`, its shape (e.g. "2000 x 2000 doubles")
// and both figures when bytes exceed what the system has available
// (tess::availableMemory), before anything is allocated.
void requireMemory(const char* what, const char* shape, double bytes);

// A one-element real scalar (scalarArgument) truncated toward zero to a count from low to high
// inclusive. Throws mnemonic for NaN or a value outside; the message names `what`, the argument
// and, when bound is given, "bound = high" (e.g. "M = 128").
int32_t truncatedCount(const Call& call, int arg, const char* what, const char* mnemonic,
                       int32_t low, int32_t high, const char* bound = nullptr);

struct DestroyArray {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using OwnedArray = std::unique_ptr<mxArray, DestroyArray>;

// A new zero-filled real rows x columns double matrix. Throws outOfMemory,
// naming `what` and the size, when it cannot be created or needs more than
// the system has available (requireMemory).
OwnedArray newMatrix(int64_t rows, int64_t columns, const char* what);
// A new 1 x 1 double holding value.
OwnedArray newScalar(double value, const char* what);

inline double* data(const OwnedArray& a) {
    return mxGetPr(a.get());
}

// Stores the first max(nlhs, 1) of results[0..count) in the result slots;
// the others are destroyed with the array of owners.
void storeResults(const Call& call, OwnedArray* results, int count);

struct FreeBlock {
    void operator()(void* block) const { mxFree(block); }
};

// A zero-filled block of count elements of size bytes from mxCalloc.
// Throws outOfMemory naming `what` and the size when it cannot be had (or
// is refused by requireMemory).
void* allocateBlock(int64_t count, size_t size, const char* what);

// A working array of count zero-filled elements from mxCalloc, released with
// mxFree on scope exit.
template <class T>
class HostBlock {
  public:
    HostBlock(int64_t count, const char* what)
        : block_(static_cast<T*>(allocateBlock(count, sizeof(T), what))) {}
    T* get() const { return block_.get(); }

  private:
    std::unique_ptr<T, FreeBlock> block_;
};

}  // namespace tessext
