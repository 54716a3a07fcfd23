// The in-process host: array storage, the registry of what it handed out,
// and the test API that loads and calls extensions.
#include "mex_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host_state.h"

namespace mexhost {

// Builds the arrays a test passes to an extension, calls the extension and works out what the call
// left behind. Every array gets its storage from newArray and is registered in the one HostState
// held here, which the mx functions also read and change. Extension::call copies the registry
// before it enters the library and compares it afterwards, so that a new array is either a stored
// result or a leak. The allocation limit, the faults and the console text live in the same state
// without locking, so calls must not overlap.
HostState& hostState() {
    static HostState state;
    return state;
}

// A negative count is never decremented, and 0 stays 0. With a limit of 2, two calls return true
// (2 to 1, 1 to 0) and later ones return false until the count is set again.
bool allowAllocation() {
    long& left = hostState().allocationsLeft;
    if (left < 0) return true;
    if (left == 0) return false;
    --left;
    return true;
}

size_t elementSize(ClassId cls) {
    switch (cls) {
        case ClassId::Double:
            return sizeof(double);
        case ClassId::Single:
            return sizeof(float);
        case ClassId::Int32:
            return sizeof(int32_t);
        case ClassId::Logical:
            return 1;
        case ClassId::Char:
        case ClassId::Uint8:
            return 1;
    }
    return 1;
}

mxArray* newArray(ClassId cls, size_t rows, size_t columns, bool complex, bool sparse) {
    // Charged before the size checks, so a request refused for its size still uses up one
    // allocation. A complex array counts once, although it needs two blocks.
    if (!allowAllocation()) return nullptr;
    const size_t size = elementSize(cls);
    // Dividing finds an overflow without computing the product; testing columns first avoids a
    // division by zero.
    if (columns != 0 && rows > SIZE_MAX / columns) return nullptr;
    const size_t count = rows * columns;
    if (count > static_cast<size_t>(PTRDIFF_MAX) / size) return nullptr;
    auto* a = new (std::nothrow) tess_host_array;
    if (a == nullptr) return nullptr;
    a->cls = cls;
    a->complex = complex;
    a->sparse = sparse;
    a->rows = rows;
    a->columns = columns;
    // An empty array keeps its shape, such as 0 x 5, but both pointers stay NULL, so readers must
    // check the element count before they dereference.
    if (count != 0) {
        a->real = std::calloc(count, size);
        if (complex) a->imag = std::calloc(count, size);
        if (a->real == nullptr || (complex && a->imag == nullptr)) {
            // free ignores NULL, so this covers the failure of either block. The array is not
            // registered yet, so there is no entry to remove.
            std::free(a->real);
            std::free(a->imag);
            delete a;
            return nullptr;
        }
    }
    hostState().arrays.insert(a);
    return a;
}

namespace {

// Turns the NULL of a failed creation into an exception, so that the builders below never return
// an empty Array.
Array checked(mxArray* a) {
    if (a == nullptr) throw std::bad_alloc();
    return Array(a);
}

}  // namespace

Array doubleMatrix(size_t rows, size_t columns, const std::vector<double>& values) {
    if (!values.empty() && values.size() != rows * columns)
        throw std::invalid_argument("doubleMatrix: " + std::to_string(values.size()) +
                                    " values for a " + std::to_string(rows) + " x " +
                                    std::to_string(columns) + " matrix");
    Array a = checked(newArray(ClassId::Double, rows, columns, false, false));
    if (!values.empty()) std::memcpy(a->real, values.data(), values.size() * sizeof(double));
    return a;
}

Array scalar(double value) {
    return doubleMatrix(1, 1, {value});
}

Array largeIntegerLiteral(long double value) {
    Array a = doubleMatrix(1, 1);
    // A negative value passes through int64_t because converting it directly to an unsigned type
    // is undefined. For example, -2^53 becomes the bits 0xFFE0000000000000.
    const uint64_t bits = value < 0 ? static_cast<uint64_t>(static_cast<int64_t>(value))
                                    : static_cast<uint64_t>(value);
    std::memcpy(mxGetPr(a.get()), &bits, sizeof bits);
    a->literal = true;
    a->literalValue = static_cast<double>(value);
    return a;
}

Array charArray(const std::string& text) {
    return checked(mxCreateString(text.c_str()));
}

Array complexMatrix(size_t rows, size_t columns) {
    return checked(newArray(ClassId::Double, rows, columns, true, false));
}

Array sparseMatrix(size_t rows, size_t columns) {
    return checked(newArray(ClassId::Double, rows, columns, false, true));
}

Array numericMatrix(ClassId cls, size_t rows, size_t columns) {
    return checked(newArray(cls, rows, columns, false, false));
}

std::vector<double> values(const mxArray* a) {
    const double* p = mxGetPr(a);
    if (p == nullptr) return {};
    return std::vector<double>(p, p + mxGetNumberOfElements(a));
}

void* storage(const mxArray* a, bool imaginary) {
    return imaginary ? a->imag : a->real;
}

size_t elementBytes(const mxArray* a) {
    return elementSize(a->cls);
}

size_t liveArrays() {
    return hostState().arrays.size();
}
size_t liveBlocks() {
    return hostState().blocks.size();
}

Extension::Extension(const std::string& path) {
    // RTLD_LOCAL keeps the symbols of one library out of the others, which all define mexFunction.
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load extension " + path + ": " + (why ? why : "?"));
    }
    entry_ = reinterpret_cast<Entry>(dlsym(handle_, "mexFunction"));
    version_ = reinterpret_cast<Version>(dlsym(handle_, "mexVersion"));
    if (entry_ == nullptr || version_ == nullptr) {
        // The destructor does not run for a constructor that throws, so the handle must be closed
        // here.
        dlclose(handle_);
        throw std::runtime_error("extension " + path + " lacks mexFunction or mexVersion");
    }
}

Extension::~Extension() {
    dlclose(handle_);
}

std::string Extension::version() const {
    return version_();
}

CallResult Extension::call(int nlhs, const std::vector<const mxArray*>& inputs,
                           long allocationLimit) const {
    HostState& state = hostState();
    const std::set<const mxArray*> arraysBefore = state.arrays;
    const std::map<void*, size_t> blocksBefore = state.blocks;
    state.faults.clear();
    state.console.clear();

    // The host always offers at least one result slot.
    std::vector<mxArray*> slots(static_cast<size_t>(std::max(nlhs, 1)), nullptr);
    std::vector<const mxArray*> args(inputs);
    CallResult result;
    // The limit covers the entry alone. It is lifted on each way out, since a leftover limit would
    // make the test's next array creation fail.
    state.allocationsLeft = allocationLimit;
    try {
        entry_(nlhs, slots.data(), static_cast<int>(args.size()), args.data());
    } catch (const HostError& error) {
        result.raised = true;
        result.errorId = error.id;
        result.errorMessage = error.message;
    } catch (...) {
        state.allocationsLeft = -1;
        throw;  // an exception escaping an extension is a fault of the test run
    }
    state.allocationsLeft = -1;

    // Results stored in slots belong to the caller, unless the call failed:
    // then, like any host, drop whatever was stored before the error.
    std::set<const mxArray*> stored;
    for (mxArray*& slot : slots) {
        // An unknown pointer is cleared, because the Array built from the slot below would
        // otherwise try to destroy it.
        if (slot != nullptr && state.arrays.count(slot) == 0) {
            state.faults.push_back("result slot holds an array not known to the host");
            slot = nullptr;
        }
        if (slot != nullptr && result.raised) {
            ++result.leakedArrays;
            mxDestroyArray(slot);
            slot = nullptr;
        }
        if (slot != nullptr) stored.insert(slot);
        result.outputs.emplace_back(slot);
    }
    // Collected first and destroyed in a second loop, because mxDestroyArray erases from the set
    // being walked and would invalidate its iterator.
    std::vector<const mxArray*> leaked;
    for (const mxArray* a : state.arrays)
        if (arraysBefore.count(a) == 0 && stored.count(a) == 0) leaked.push_back(a);
    for (const mxArray* a : leaked) mxDestroyArray(const_cast<mxArray*>(a));
    result.leakedArrays += leaked.size();
    for (const mxArray* a : arraysBefore)
        if (state.arrays.count(a) == 0) state.faults.push_back("an input array was destroyed");

    // Two passes again, since mxFree erases from the map.
    std::vector<void*> blocks;
    for (const auto& entry : state.blocks)
        if (blocksBefore.count(entry.first) == 0) blocks.push_back(entry.first);
    for (void* block : blocks) mxFree(block);
    result.leakedBlocks = blocks.size();

    result.console = state.console;
    result.faults = state.faults;
    state.faults.clear();
    return result;
}

}  // namespace mexhost
