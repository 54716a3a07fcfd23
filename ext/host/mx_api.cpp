// The host operations of mex.h, for the in-process host.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_state.h"

using mexhost::ClassId;
using mexhost::hostState;

namespace {

// Carries out the array, memory, text and error calls that an extension makes on the host. A query
// first looks its handle up in the registry of live arrays; an unknown one, NULL included, is
// recorded as a fault and answered with a neutral value such as 0 or NULL, so that a test can
// report the misuse. Creating and releasing arrays and blocks updates that same registry, which
// Extension::call compares before and after a call. mexErrMsgIdAndTxt leaves by throwing
// HostError, which Extension::call catches.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

void fault(const std::string& what) {
    hostState().faults.push_back(what);
}

// "component:mnemonic", each part a letter followed by letters, digits or
// underscores, with one or more further ":part".
bool wellFormedId(const std::string& id) {
    // atStart holds while the current part still lacks its first letter, and parts counts the
    // parts begun. So "a:b" passes with two parts, "abc" fails with one, and "a:" fails because it
    // ends with atStart set.
    size_t parts = 0;
    bool atStart = true;
    for (const char c : id) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (c == ':') {
            if (atStart) return false;
            atStart = true;
        } else if (atStart) {
            if (!letter) return false;
            atStart = false;
            ++parts;
        } else if (!letter && !digit && c != '_') {
            return false;
        }
    }
    return !atStart && parts >= 2;
}

bool known(const mxArray* a) {
    // Compares the pointer value only and never dereferences it, so a handle that was already
    // destroyed can be tested here.
    if (hostState().arrays.count(a) != 0) return true;
    fault("array handle not known to the host");
    return false;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* a) {
    return known(a) ? a->rows : 0;
}
size_t mxGetN(const mxArray* a) {
    return known(a) ? a->columns : 0;
}
size_t mxGetNumberOfElements(const mxArray* a) {
    return known(a) ? a->rows * a->columns : 0;
}
bool mxIsEmpty(const mxArray* a) {
    return mxGetNumberOfElements(a) == 0;
}
bool mxIsDouble(const mxArray* a) {
    return known(a) && a->cls == ClassId::Double;
}
bool mxIsNumeric(const mxArray* a) {
    return known(a) && (a->cls == ClassId::Double || a->cls == ClassId::Single ||
                        a->cls == ClassId::Int32 || a->cls == ClassId::Uint8);
}
bool mxIsSingle(const mxArray* a) {
    return known(a) && a->cls == ClassId::Single;
}
bool mxIsUint8(const mxArray* a) {
    return known(a) && a->cls == ClassId::Uint8;
}
bool mxIsChar(const mxArray* a) {
    return known(a) && a->cls == ClassId::Char;
}
bool mxIsLogical(const mxArray* a) {
    return known(a) && a->cls == ClassId::Logical;
}
bool mxIsComplex(const mxArray* a) {
    return known(a) && a->complex;
}
bool mxIsSparse(const mxArray* a) {
    return known(a) && a->sparse;
}

const char* mxGetClassName(const mxArray* a) {
    if (!known(a)) return "unknown";
    switch (a->cls) {
        case ClassId::Double:
            return "double";
        case ClassId::Single:
            return "single";
        case ClassId::Int32:
            return "int32";
        case ClassId::Logical:
            return "logical";
        case ClassId::Char:
            return "char";
        case ClassId::Uint8:
            return "uint8";
    }
    return "unknown";
}

double* mxGetPr(const mxArray* a) {
    if (!known(a) || a->cls != ClassId::Double) return nullptr;
    return static_cast<double*>(a->real);
}

// Unlike mxGetPr this does not check the class, so the caller must pick the element type that
// matches it.
void* mxGetData(const mxArray* a) {
    return known(a) ? a->real : nullptr;
}

mxLogical* mxGetLogicals(const mxArray* a) {
    if (!known(a) || a->cls != ClassId::Logical) return nullptr;
    return static_cast<mxLogical*>(a->real);
}

double mxGetScalar(const mxArray* a) {
    // The storage of an empty array is NULL, so this test must come before any read.
    if (!known(a) || a->rows * a->columns == 0) return 0.0;
    // Must precede the switch: the storage holds integer bits, and those of 2^53 read as a double
    // would give 2^-1021.
    if (a->literal) return a->literalValue;
    switch (a->cls) {
        case ClassId::Double:
            return static_cast<const double*>(a->real)[0];
        case ClassId::Single:
            return static_cast<const float*>(a->real)[0];
        case ClassId::Int32:
            return static_cast<const int32_t*>(a->real)[0];
        case ClassId::Logical:
            return static_cast<const bool*>(a->real)[0];
        case ClassId::Char:
        case ClassId::Uint8:
            return static_cast<const unsigned char*>(a->real)[0];
    }
    return 0.0;
}

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity flag) {
    return mexhost::newArray(ClassId::Double, rows, columns, flag == mxCOMPLEX, false);
}

mxArray* mxCreateString(const char* text) {
    const size_t length = std::strlen(text);
    mxArray* a = mexhost::newArray(ClassId::Char, 1, length, false, false);
    // The length is kept in columns and no terminator is stored. An empty text gives a 1 x 0 array
    // with NULL storage, so there is nothing to copy into.
    if (a != nullptr && length != 0) std::memcpy(a->real, text, length);
    return a;
}

void mxDestroyArray(mxArray* a) {
    if (a == nullptr) return;
    // Erasing is lookup and removal in one step, so a second destroy of the same handle ends as a
    // fault and not as a double free.
    if (hostState().arrays.erase(a) == 0) {
        fault("mxDestroyArray of an array not known to the host");
        return;
    }
    std::free(a->real);
    std::free(a->imag);
    delete a;
}

int mxGetString(const mxArray* a, char* buf, mwSize size) {
    // Without room for the terminator nothing may be written, and size - 1 below would wrap
    // around.
    if (size == 0) return 1;
    buf[0] = '\0';
    if (!mxIsChar(a)) return 1;
    const size_t length = a->columns * a->rows;
    // One byte is kept for the terminator. Five characters fit a size of 6 and return 0; with a
    // size of 4, three are copied and the result is 1.
    const size_t copied = length < size - 1 ? length : size - 1;
    if (copied != 0) std::memcpy(buf, a->real, copied);
    buf[copied] = '\0';
    return copied == length ? 0 : 1;
}

void* mxCalloc(size_t count, size_t size) {
    if (!mexhost::allowAllocation()) return nullptr;
    // Refuses a product that would overflow, which also keeps the byte count recorded below exact.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    // A block of 0 bytes still gets a distinct address, as calloc may not.
    void* block = std::calloc(count == 0 || size == 0 ? 1 : count, size == 0 ? 1 : size);
    // The requested size is recorded, so an empty request is listed with 0 bytes although one byte
    // was allocated.
    if (block != nullptr) hostState().blocks[block] = count * size;
    return block;
}

void mxFree(void* block) {
    if (block == nullptr) return;
    // Only a registered block reaches free; a foreign pointer or a second release is recorded and
    // otherwise ignored.
    if (hostState().blocks.erase(block) == 0) {
        fault("mxFree of a block not from mxCalloc");
        return;
    }
    std::free(block);
}

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    hostState().console += text;
    return static_cast<int>(text.size());
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Both texts are copied into the error, so they outlive the caller's buffers while the stack
    // unwinds.
    mexhost::HostError error{id == nullptr ? std::string() : std::string(id),
                             vformat(format, args)};
    va_end(args);
    // A malformed identifier is noted as a fault, but the error is still raised with it unchanged.
    if (!wellFormedId(error.id)) fault("malformed error identifier \"" + error.id + "\"");
    throw error;
}

}  // extern "C"
