// C++ test API of the in-process host: build argument arrays, load an
// extension library, call its mexFunction and read back its results, its
// console text, the error it raised, and what it failed to release.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "mex.h"

namespace mexhost {

enum class ClassId { Double, Single, Int32, Logical, Char, Uint8 };

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
// An array owned by the test; destroyed through the host.
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// rows x columns real doubles from column-major values (all 0.0 when values
// is empty; otherwise values.size() must be rows * columns). Throws
// std::invalid_argument on a size mismatch, std::bad_alloc when out of memory.
Array doubleMatrix(size_t rows, size_t columns, const std::vector<double>& values = {});
Array scalar(double value);
// An integer literal of 2^53 or more as GNU Octave 7 passes it when typed
// in the call itself: a 1 x 1 double array whose storage holds the 64-bit
// integer's bits (two's complement for a negative one) while mxGetScalar
// gives its value.
Array largeIntegerLiteral(long double value);
Array charArray(const std::string& text);
// Arrays that the gateways must refuse: zero-filled, of the given shape.
Array complexMatrix(size_t rows, size_t columns);
Array sparseMatrix(size_t rows, size_t columns);
Array numericMatrix(ClassId cls, size_t rows, size_t columns);

// The real values of a double array, column-major.
std::vector<double> values(const mxArray* a);

// The storage of an array of any class, rows * columns elements of
// elementBytes(a) each (the imaginary part's with imaginary set); NULL when
// the array is empty or has no such part.
void* storage(const mxArray* a, bool imaginary = false);
size_t elementBytes(const mxArray* a);

// What one call of an extension left behind.
struct CallResult {
    std::vector<Array> outputs;  // the max(nlhs, 1) result slots; null where unset
    std::string console;         // everything printed with mexPrintf
    bool raised = false;         // the extension raised a host error
    std::string errorId;
    std::string errorMessage;
    size_t leakedBlocks = 0;          // mxCalloc blocks not freed before return
    size_t leakedArrays = 0;          // arrays created and neither stored nor destroyed
    std::vector<std::string> faults;  // host misuse (bad mxFree, malformed id, ...)

    // Nothing leaked and no misuse.
    bool clean() const { return leakedBlocks == 0 && leakedArrays == 0 && faults.empty(); }
};

// One loaded extension library.
class Extension {
  public:
    // dlopens the library; throws std::runtime_error naming the path when it
    // cannot be loaded or lacks mexFunction / mexVersion.
    explicit Extension(const std::string& path);
    ~Extension();
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    // Calls mexFunction with nlhs results requested and the given arguments.
    // allocationLimit >= 0 lets only that many host allocations (mxCalloc,
    // mxCreate*) of the call succeed; the rest return NULL. Arrays and blocks
    // the call leaves behind are counted in the result and released.
    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs,
                    long allocationLimit = -1) const;

    // What the library's mexVersion returns.
    std::string version() const;

  private:
    using Entry = void (*)(int, mxArray**, int, const mxArray**);
    using Version = const char* (*)();
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
    Version version_ = nullptr;
};

// Live arrays and mxCalloc blocks across the whole process.
size_t liveArrays();
size_t liveBlocks();

}  // namespace mexhost
