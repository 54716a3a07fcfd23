// Inside of the in-process host: the array representation and the registry
// of live arrays and mxCalloc blocks. Private to the tess_host library.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mex.h"
#include "mex_host.h"

struct tess_host_array {
    mexhost::ClassId cls = mexhost::ClassId::Double;
    bool complex = false;
    bool sparse = false;
    size_t rows = 0;
    size_t columns = 0;
    void* real = nullptr;  // rows * columns elements, calloc'd (NULL when empty)
    void* imag = nullptr;  // complex arrays only
    // A large integer literal as GNU Octave 7 hands it over (mexhost::
    // largeIntegerLiteral): mxGetScalar gives this value, the storage holds
    // the integer's bits.
    bool literal = false;
    double literalValue = 0.0;
};

namespace mexhost {

// What the host has handed out and not yet taken back.
struct HostState {
    std::set<const mxArray*> arrays;
    std::map<void*, size_t> blocks;   // mxCalloc block -> bytes
    std::vector<std::string> faults;  // misuse seen (bad mxFree, bad id, ...)
    std::string console;
    long allocationsLeft = -1;  // host allocations that may still succeed; -1: no limit
};

HostState& hostState();

// Thrown by mexErrMsgIdAndTxt and caught where the host entered the
// extension. Deliberately not a std::exception, so that no catch block of an
// extension can take it for one of its own.
struct HostError {
    std::string id;
    std::string message;
};

// Counts one host allocation against the limit; false when it must fail.
bool allowAllocation();

// Bytes per element of a class.
size_t elementSize(ClassId cls);

// A new array with zero-filled storage, registered as live; NULL when memory
// runs out (or the allocation limit says so).
mxArray* newArray(ClassId cls, size_t rows, size_t columns, bool complex, bool sparse);

}  // namespace mexhost
