#include "gateway.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "available_memory.h"
#include "printable_text.h"
#include "setting_rules.h"
#include "simd_dispatch.h"
#include "thread_count.h"

namespace tessext {

namespace {

// The printf-style text of a message. Messages do not repeat the extension's
// name: the host shows it with the error.
std::string say(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string say(const char* format, ...) {
    char text[sizeof(ErrorText::message)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// shape describes the size asked for, e.g. "2000 x 2000 doubles".
[[noreturn]] void outOfMemory(const char* what, const char* shape, double bytes) {
    throw GatewayError("outOfMemory", say("out of memory: cannot allocate the %s (%s, %.3g "
                                          "bytes)",
                                          what, shape, bytes));
}

// Byte count of rows * columns elements of size bytes, or -1 when it does
// not fit in an allocation.
int64_t byteCount(int64_t rows, int64_t columns, size_t size) {
    if (rows < 0 || columns < 0) return -1;
    if (columns != 0 && rows > PTRDIFF_MAX / columns) return -1;
    const int64_t count = rows * columns;
    if (count > PTRDIFF_MAX / static_cast<int64_t>(size)) return -1;
    return count * static_cast<int64_t>(size);
}

// The class fault of an argument that must be a real, full double array, or
// NULL when there is none.
const char* classFault(const mxArray* a) {
    if (!mxIsDouble(a)) return mxGetClassName(a);
    if (mxIsComplex(a)) return "complex";
    if (mxIsSparse(a)) return "sparse";
    return nullptr;
}

// The message of an error as the host shows it: control bytes of paths and
// names in it (TESS_KERNEL_DIR, a data-set name) as \xNN.
void shown(ErrorText& error, const char* prefix, const char* message) {
    std::snprintf(error.message, sizeof error.message, "%s%s", prefix,
                  tess::printable(message).c_str());
}

}  // namespace

bool runGuarded(Work work, const Call& call, ErrorText& error) {
    const char* mnemonic = "internal";
    try {
        // A bad TESS_SIMD is reported before any work or thread starts.
        tess::activeSimdPath();
        work(call);
        return true;
    } catch (const GatewayError& e) {
        mnemonic = e.mnemonic();
        shown(error, "", e.what());
    } catch (const tess::ThreadCountError& e) {
        mnemonic = "badThreadCount";
        shown(error, "", e.what());
    } catch (const tess::SimdPathError& e) {
        mnemonic = "badSimdPath";
        shown(error, "", e.what());
    } catch (const tess::AvailableMemoryError& e) {
        mnemonic = "badAvailableMemory";
        shown(error, "", e.what());
    } catch (const std::bad_alloc&) {
        mnemonic = "outOfMemory";
        shown(error, "", "out of memory");
    } catch (const std::exception& e) {
        shown(error, "internal error: ", e.what());
    }
    std::snprintf(error.id, sizeof error.id, "%s:%s", call.name, mnemonic);
    return false;
}

void runEntry(const char* name, Work work, int nlhs, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]) {
    ErrorText error;
    if (!runGuarded(work, {name, nlhs, plhs, nrhs, prhs}, error))
        mexErrMsgIdAndTxt(error.id, "%s", error.message);
}

void checkCounts(const Call& call, int inputs, const char* names, int maxOutputs,
                 bool optionsFollow) {
    if (call.nrhs < inputs)
        throw GatewayError("notEnoughInputs",
                           say("%d inputs are required (%s); %d given", inputs, names, call.nrhs));
    if (call.nrhs > inputs && !(optionsFollow && mxIsChar(call.prhs[inputs])))
        throw GatewayError("tooManyInputs",
                           say("%d inputs are accepted (%s); %d given", inputs, names, call.nrhs));
    checkOutputs(call, maxOutputs);
}

void checkOutputs(const Call& call, int maxOutputs) {
    if (call.nlhs > maxOutputs)
        throw GatewayError("tooManyOutputs",
                           say("at most %d output%s can be returned; %d requested", maxOutputs,
                               maxOutputs == 1 ? "" : "s", call.nlhs));
}

DataMatrix dataMatrix(const Call& call, int arg) {
    const mxArray* a = call.prhs[arg];
    const tess::InputType type = mxIsSingle(a)  ? tess::InputType::Float
                                 : mxIsUint8(a) ? tess::InputType::Uint8
                                                : tess::InputType::Double;
    const char* fault = type == tess::InputType::Double ? classFault(a)
                        : mxIsComplex(a)                ? "complex"
                        : mxIsSparse(a)                 ? "sparse"
                                                        : nullptr;
    if (fault != nullptr)
        throw GatewayError("badData", say("data matrix (argument %d) must be a real, full "
                                          "double, single or uint8 matrix, not %s",
                                          arg + 1, fault));
    const size_t rows = mxGetM(a);
    const size_t columns = mxGetN(a);
    if (rows > INT32_MAX || columns > INT32_MAX)
        throw GatewayError("badData", say("data matrix (argument %d) is %zu x %zu; at most "
                                          "%d rows and columns are supported",
                                          arg + 1, rows, columns, INT32_MAX));
    // An empty matrix may have no data pointer; nothing is read through it then.
    static const double none = 0.0;
    const void* values = mxGetData(a);
    return DataMatrix{values != nullptr ? values : &none,
                      values != nullptr ? type : tess::InputType::Double,
                      static_cast<int32_t>(rows), static_cast<int32_t>(columns)};
}

double realScalar(const Call& call, int arg, const char* what, const char* mnemonic) {
    const mxArray* a = call.prhs[arg];
    const char* fault = classFault(a);
    if (fault == nullptr && mxIsEmpty(a)) fault = "empty";
    if (fault != nullptr)
        throw GatewayError(mnemonic, say("%s (argument %d) must be a real double scalar, "
                                         "not %s",
                                         what, arg + 1, fault));
    // A 1 x 1 array through mxGetScalar: GNU Octave 7 hands an integer
    // literal of 2^53 or more typed in the call to an extension with the
    // integer's bits where mxGetPr shows the double (a variable holding the
    // same value is a plain double); mxGetScalar gives the value typed.
    return mxGetNumberOfElements(a) == 1 ? mxGetScalar(a) : mxGetPr(a)[0];
}

std::string textArgument(const Call& call, int arg, const char* what, const char* mnemonic) {
    const mxArray* a = call.prhs[arg];
    char fault[96] = "";
    if (!mxIsChar(a))
        std::snprintf(fault, sizeof fault, "%s", mxGetClassName(a));
    else if (mxGetM(a) > 1)
        std::snprintf(fault, sizeof fault, "a %zu x %zu char array", mxGetM(a), mxGetN(a));
    if (fault[0] != '\0') {
        char message[256];
        std::snprintf(message, sizeof message,
                      "%s (argument %d) must be text (a character row vector), not %s", what,
                      arg + 1, fault);
        throw GatewayError(mnemonic, message);
    }
    const size_t length = mxGetN(a);
    const HostBlock<char> block(static_cast<int64_t>(length) + 1, what);
    // A copy that fails leaves the zero-filled block, i.e. the empty text.
    mxGetString(a, block.get(), static_cast<mwSize>(length + 1));
    // Every character, an embedded NUL included (the caller refuses it where
    // it would cut a name short).
    return std::string(block.get(), length);
}

double scalarArgument(const Call& call, int arg, const char* what, const char* mnemonic) {
    const double value = realScalar(call, arg, what, mnemonic);
    const mxArray* a = call.prhs[arg];
    if (mxGetNumberOfElements(a) != 1)
        throw GatewayError(mnemonic, say("%s (argument %d) must be a real double scalar, "
                                         "not a %zu x %zu array",
                                         what, arg + 1, mxGetM(a), mxGetN(a)));
    return value;
}

double gammaArgument(const Call& call, int arg) {
    const double gamma = scalarArgument(call, arg, "gamma", "badGamma");
    if (!std::isfinite(gamma))
        throw GatewayError(
            "badGamma", say("gamma (argument %d) must be a finite number; got %g", arg + 1, gamma));
    checkGamma(gamma, arg);
    return gamma;
}

void checkGamma(double gamma, int arg) {
    if (const char* fault = tess::gammaFault(gamma))
        throw GatewayError("badGamma",
                           say("gamma (argument %d): %s; got %g", arg + 1, fault, gamma));
}

void requireMemory(const char* what, const char* shape, double bytes) {
    const std::string shortfall = tess::memoryShortfall(what, shape, bytes);
    if (!shortfall.empty()) throw GatewayError("outOfMemory", "out of memory: " + shortfall);
}

int32_t truncatedCount(const Call& call, int arg, const char* what, const char* mnemonic,
                       int32_t low, int32_t high, const char* bound) {
    const double value = scalarArgument(call, arg, what, mnemonic);
    char range[96];
    if (bound != nullptr)
        std::snprintf(range, sizeof range, "%d and %s = %d", low, bound, high);
    else
        std::snprintf(range, sizeof range, "%d and %d", low, high);
    if (std::isnan(value))
        throw GatewayError(
            mnemonic, say("%s (argument %d) is NaN; it must lie between %s", what, arg + 1, range));
    const double truncated = std::trunc(value);
    if (!(truncated >= low && truncated <= high))
        throw GatewayError(mnemonic, say("%s (argument %d) must lie between %s after "
                                         "truncation toward zero; got %.15g",
                                         what, arg + 1, range, value));
    return static_cast<int32_t>(truncated);
}

OwnedArray newMatrix(int64_t rows, int64_t columns, const char* what) {
    char shape[64];
    std::snprintf(shape, sizeof shape, "%lld x %lld doubles", static_cast<long long>(rows),
                  static_cast<long long>(columns));
    const double bytes = static_cast<double>(rows) * static_cast<double>(columns) * sizeof(double);
    if (byteCount(rows, columns, sizeof(double)) < 0) outOfMemory(what, shape, bytes);
    requireMemory(what, shape, bytes);
    mxArray* a = nullptr;
    try {
        a = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
    } catch (const std::exception&) {
        a = nullptr;  // a host that throws on failure instead of returning NULL
    }
    if (a == nullptr) outOfMemory(what, shape, bytes);
    return OwnedArray(a);
}

OwnedArray newScalar(double value, const char* what) {
    OwnedArray a = newMatrix(1, 1, what);
    data(a)[0] = value;
    return a;
}

void storeResults(const Call& call, OwnedArray* results, int count) {
    const int stored = call.nlhs < 1 ? 1 : (call.nlhs < count ? call.nlhs : count);
    for (int k = 0; k < stored; ++k) call.plhs[k] = results[k].release();
}

void* allocateBlock(int64_t count, size_t size, const char* what) {
    char shape[64];
    std::snprintf(shape, sizeof shape, "%lld elements of %zu bytes", static_cast<long long>(count),
                  size);
    const double bytes = static_cast<double>(count) * static_cast<double>(size);
    if (byteCount(count, 1, size) < 0) outOfMemory(what, shape, bytes);
    requireMemory(what, shape, bytes);
    // At least one element, so that an empty table still has an address.
    const size_t elements = count == 0 ? 1 : static_cast<size_t>(count);
    void* block = nullptr;
    try {
        block = mxCalloc(elements, size);
    } catch (const std::exception&) {
        block = nullptr;  // a host that throws on failure instead of returning NULL
    }
    if (block == nullptr) outOfMemory(what, shape, bytes);
    return block;
}

}  // namespace tessext
