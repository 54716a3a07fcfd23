// tess._core: the C++ core for Python. numpy arrays in (points are rows:
// C-ordered uint8, float32 or float64, read as they are with no copy; other
// types and layouts are converted and checked by the Python layer in
// tess/_arguments.py) and out; the interpreter lock is released while the
// core computes. Only what would otherwise reach memory out of bounds is
// checked again here.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "auto_gamma.h"
#include "available_memory.h"
#include "binary_streams.h"
#include "factor_rows.h"
#include "folder_calls.h"
#include "gram.h"
#include "icd.h"
#include "input_types.h"
#include "kernel_functions.h"
#include "memory_size.h"
#include "pipeline_errors.h"
#include "setting_rules.h"
#include "setting_values.h"
#include "simd_dispatch.h"
#include "team_sync.h"
#include "thread_count.h"

namespace py = pybind11;

namespace {

// Points as numpy holds them: any array, checked by view().
using Points = py::array;

// The rows of a C-ordered 2-D uint8, float32 or float64 array (native byte
// order) as the core's point-major view of its own memory: no copy.
struct View {
    const void* data;
    int32_t n;
    int32_t m;
    tess::InputType type;
};

template <class T>
bool holds(const py::array& X) {
    return py::array_t<T>::check_(X);
}

View view(const Points& X, const char* name) {
    if (X.ndim() != 2) throw py::value_error(std::string(name) + " must be a 2-D array");
    if (X.shape(0) > INT32_MAX || X.shape(1) > INT32_MAX)
        throw py::value_error(std::string(name) + " has more than 2147483647 rows or columns");
    const tess::InputType type =
        holds<uint8_t>(X)  ? tess::InputType::Uint8
        : holds<float>(X)  ? tess::InputType::Float
        : holds<double>(X) ? tess::InputType::Double
                           : throw py::type_error(std::string(name) +
                                                  " must be a uint8, float32 or float64 array");
    if (!(X.flags() & py::array::c_style))
        throw py::value_error(std::string(name) + " must be C-contiguous");
    return {X.data(), static_cast<int32_t>(X.shape(0)), static_cast<int32_t>(X.shape(1)), type};
}

// work(data) with X's data as a pointer to its element type; returns what
// work returns.
template <class Work>
auto onPoints(const View& X, Work&& work) {
    return tess::withInputType(X.type, X.data, work);
}

// A numpy array that takes over the vector's storage (no copy).
template <class T>
py::array_t<T> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape, bool fortran) {
    auto* owner = new std::vector<T>(std::move(values));
    py::capsule base(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    std::vector<py::ssize_t> strides(shape.size(), sizeof(T));
    if (shape.size() == 2) strides[fortran ? 1 : 0] = sizeof(T) * (fortran ? shape[0] : shape[1]);
    return py::array_t<T>(std::move(shape), std::move(strides), owner->data(), base);
}

// The threads of one call, for the calling thread while the scope lives:
// scikit-learn's n_jobs as the Python layer passes it (0: the default order
// of thread_count.h, -1: every permitted processor, k: k threads). Nothing
// process-wide changes, so calls on other threads keep their own. The
// largest team the call starts is largest_team() after it.
class CallThreads {
  public:
    explicit CallThreads(int nJobs) : scope_(count(nJobs)) { tess::detail::resetLargestTeam(); }

  private:
    static int count(int nJobs) {
        if (nJobs == -1) return tess::permittedProcessors();
        if (nJobs < 0 || nJobs > tess::kMaxThreads)
            throw py::value_error("n_jobs must be None, -1 or from 1 to " +
                                  std::to_string(tess::kMaxThreads));
        return nJobs;
    }
    tess::ThreadCountScope scope_;
};

// The pivot rule named "greedy", "random" or "accelerated" with its seed.
tess::PivotSettings pivotSettings(const std::string& rule, uint64_t seed) {
    tess::PivotSettings pivot;
    if (!tess::pivotKindNamed(rule, &pivot.kind))
        throw py::value_error("pivot must be 'greedy', 'random' or 'accelerated', got '" + rule +
                              "'");
    pivot.seed = seed;
    return pivot;
}

// The factorisation's per-column hook: at most once every `every` seconds
// (and after the first column), with the interpreter lock taken only for
// it, checks for a pending signal (Ctrl-C) and calls progress(columns,
// trace) when given. An exception there (KeyboardInterrupt included) stops
// the factorisation after that column and is kept in *raised, to be raised
// once the core has returned. Runs on the calling thread (thread 0 of the
// team), where Python delivers signals. The pause between calls keeps the
// factorisation from waiting for the lock at every column while other
// Python threads hold it.
tess::IcdProgress columnHook(const std::optional<py::function>& progress, double every,
                             std::unique_ptr<py::error_already_set>* raised) {
    using Clock = std::chrono::steady_clock;
    const auto pause = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(every, 0.0)));
    // progress by address: the hook may be copied without the lock.
    return [callback = &progress, pause, raised, next = Clock::time_point{}](int32_t columns,
                                                                             double trace) mutable {
        const Clock::time_point now = Clock::now();
        if (now < next) return true;
        next = now + pause;
        py::gil_scoped_acquire locked;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (*callback) (**callback)(columns, trace);
            return true;
        } catch (py::error_already_set& e) {
            *raised = std::make_unique<py::error_already_set>(std::move(e));
            return false;
        }
    };
}

// gamma as every front end takes it (setting_rules.h): ValueError "gamma
// must not be negative; got G".
double checkedGamma(double gamma) {
    if (const char* fault = tess::gammaFault(gamma))
        throw py::value_error(std::string(fault) + "; got " +
                              py::repr(py::float_(gamma)).cast<std::string>());
    return gamma;
}

// The number of descriptor files as every front end takes it.
int32_t checkedFileCount(int32_t files) {
    if (const char* fault = tess::fileCountFault(files))
        throw py::value_error("invalid value '" + std::to_string(files) + "' for files: " + fault);
    return files;
}

// Refuses, before it is made, an allocation that the memory available
// cannot hold: MemoryError "out of memory: cannot allocate the WHAT
// (SHAPE): B bytes needed, A bytes available", as the extensions do.
void requireMemory(const char* what, const std::string& shape, double bytes) {
    const std::string shortfall = tess::memoryShortfall(what, shape, bytes);
    if (shortfall.empty()) return;
    PyErr_SetString(PyExc_MemoryError, ("out of memory: " + shortfall).c_str());
    throw py::error_already_set();
}

// requireMemory for a rows x columns array of doubles.
void requireDoubles(const char* what, int64_t rows, int64_t columns) {
    requireMemory(what, std::to_string(rows) + " x " + std::to_string(columns) + " doubles",
                  static_cast<double>(rows) * static_cast<double>(columns) * sizeof(double));
}

// A rows x columns array of doubles, Fortran order, zero-filled by calloc,
// as the extensions' G is: the pages of a large one stay the system's zero
// pages until the factorisation's threads first write them, in parallel,
// instead of one thread writing every zero first. Throws std::bad_alloc
// (MemoryError).
py::array_t<double, py::array::f_style> zeroMatrix(int64_t rows, int64_t columns) {
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    void* values = std::calloc(count > 0 ? count : 1, sizeof(double));
    if (!values) throw std::bad_alloc();
    py::capsule owner(values, [](void* p) { std::free(p); });
    return py::array_t<double, py::array::f_style>(
        {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)},
        static_cast<double*>(values), owner);
}

// G (n x min(maxRank, n), Fortran order: the factor never has more columns
// than points), P (0-based int64), rank, ratio, and the pivot rule's rounds
// (IcdResult). proposals > 0 fixes the accelerated rule's proposals a round
// (tests and measurements).
template <class Kernel>
py::tuple factor(const View& X, const Kernel& kernel, double tol, int64_t maxRank,
                 const std::string& rule, uint64_t seed,
                 const std::optional<py::function>& progress, double every, int threads,
                 int32_t proposals) {
    tess::PivotSettings pivot = pivotSettings(rule, seed);
    pivot.proposals = proposals;
    const CallThreads callThreads(threads);
    if (maxRank < 0 || maxRank > INT32_MAX)
        throw py::value_error("max_rank must be from 0 to 2147483647");
    maxRank = std::min<int64_t>(maxRank, X.n);
    requireDoubles("factor G", X.n, maxRank);
    // P, the position table and the factorisation's residual and diagonal.
    constexpr size_t kPerPoint = sizeof(int64_t) + sizeof(int32_t) + 2 * sizeof(double);
    requireMemory("working arrays",
                  std::to_string(X.n) + " elements of " + std::to_string(kPerPoint) + " bytes",
                  static_cast<double>(X.n) * kPerPoint);
    py::array_t<double, py::array::f_style> G = zeroMatrix(X.n, maxRank);
    py::array_t<int64_t> P(X.n);
    std::vector<int32_t> order(static_cast<size_t>(X.n));
    double* g = G.mutable_data();
    int64_t* p = P.mutable_data();
    tess::IcdResult r;
    std::unique_ptr<py::error_already_set> raised;
    const tess::IcdProgress hook = columnHook(progress, every, &raised);
    {
        py::gil_scoped_release unlocked;
        r = onPoints(X, [&](auto data) {
            return tess::icdFactor(kernel, data, X.n, tol, static_cast<int32_t>(maxRank), g,
                                   order.data(), pivot, hook);
        });
        std::copy(order.begin(), order.end(), p);
    }
    if (raised) throw std::move(*raised);
    return py::make_tuple(std::move(G), std::move(P), r.rank, r.ratio, r.rounds);
}

using Progress = std::optional<py::function>;

py::tuple chi2Icd(const Points& Xa, double gamma, double tol, int64_t maxRank,
                  const std::string& pivot, uint64_t seed, const Progress& progress, double every,
                  int threads, int32_t proposals) {
    const View X = view(Xa, "X");
    return factor(X, tess::Chi2Kernel{checkedGamma(gamma), X.m}, tol, maxRank, pivot, seed,
                  progress, every, threads, proposals);
}

py::tuple rbfIcd(const Points& Xa, double gamma, double tol, int64_t maxRank,
                 const std::string& pivot, uint64_t seed, const Progress& progress, double every,
                 int threads, int32_t proposals) {
    const View X = view(Xa, "X");
    return factor(X, tess::RbfKernel{checkedGamma(gamma), X.m}, tol, maxRank, pivot, seed, progress,
                  every, threads, proposals);
}

py::tuple pairIcd(const Points& Xa, int64_t split, double gamma, double tol, int64_t maxRank,
                  const std::string& pivot, uint64_t seed, const Progress& progress, double every,
                  int threads, int32_t proposals) {
    const View X = view(Xa, "X");
    if (split < 0 || split > X.m) throw py::value_error("split must be from 0 to M");
    return factor(X, tess::PairKernel{checkedGamma(gamma), X.m, static_cast<int32_t>(split)}, tol,
                  maxRank, pivot, seed, progress, every, threads, proposals);
}

// K of the rows of X against themselves (Y None: the Gram matrix) or against
// the rows of Y (Fortran order, the core's column-major layout). Y has X's
// element type or is float64.
py::array chi2Gram(const Points& Xa, const std::optional<Points>& Ya, double gamma, int threads) {
    const View X = view(Xa, "X");
    const CallThreads callThreads(threads);
    checkedGamma(gamma);
    if (!Ya) {
        requireDoubles("Gram matrix K", X.n, X.n);
        py::array_t<double> K({static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(X.n)});
        double* k = K.mutable_data();
        {
            py::gil_scoped_release unlocked;
            onPoints(X, [&](auto data) { tess::gramMatrix(data, X.m, X.n, gamma, k); });
        }
        return K;
    }
    const View Y = view(*Ya, "Y");
    if (Y.m != X.m) throw py::value_error("X and Y must have the same number of columns");
    if (Y.type != X.type && Y.type != tess::InputType::Double)
        throw py::type_error("Y must have the element type of X, or be float64");
    requireDoubles("kernel matrix K", X.n, Y.n);
    py::array_t<double, py::array::f_style> K(
        {static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(Y.n)});
    double* k = K.mutable_data();
    {
        py::gil_scoped_release unlocked;
        onPoints(X, [&](auto data) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
            if (Y.type == tess::InputType::Double)
                tess::crossGramMatrix(data, X.n, static_cast<const double*>(Y.data), Y.n, X.m,
                                      gamma, k);
            else
                tess::crossGramMatrix(data, X.n, static_cast<const T*>(Y.data), Y.n, X.m, gamma, k);
        });
    }
    return K;
}

// The factor rows of the rows of X against pivots whose triangle is L: the
// kernel against the pivots, then the factorisation's elimination and
// scaling (n x r, Fortran order). The pivots are float64.
py::array chi2Features(const Points& Xa, const py::array_t<double, py::array::c_style>& pivotsA,
                       const py::array_t<double, py::array::f_style>& L, double gamma,
                       int threads) {
    const View X = view(Xa, "X");
    const CallThreads callThreads(threads);
    const View pivots = view(pivotsA, "pivots");
    const double* pivotData = pivotsA.data();
    if (pivots.m != X.m) throw py::value_error("X and the pivots must have the same columns");
    if (L.ndim() != 2 || L.shape(0) != pivots.n || L.shape(1) != pivots.n)
        throw py::value_error("the triangle must be r x r for r pivots");
    checkedGamma(gamma);
    requireDoubles("feature matrix", X.n, pivots.n);
    py::array_t<double, py::array::f_style> Z(
        {static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(pivots.n)});
    double* z = Z.mutable_data();
    {
        py::gil_scoped_release unlocked;
        onPoints(X, [&](auto data) {
            tess::crossGramMatrix(data, X.n, pivotData, pivots.n, X.m, gamma, z);
        });
        tess::factorRows(L.data(), pivots.n, pivots.n, z, X.n);
    }
    return Z;
}

double autoGamma(const Points& Xa) {
    const View X = view(Xa, "X");
    py::gil_scoped_release unlocked;
    return onPoints(X, [&](auto data) { return tess::autoGamma(data, X.n, X.m); });
}

// Runs work with the interpreter lock released and the core's output lines
// going to callback(stream, line), called with the lock held. A callback that
// raises sees no further lines and its exception is raised when work is
// done. Errors of the core become ValueError; memory that ran out, was
// refused beforehand as more than the system has available
// (OutOfMemoryError) or is more than a vector can hold (std::length_error)
// becomes MemoryError with the core's message.
template <class Work>
auto withLines(const py::function& callback, Work&& work) {
    std::unique_ptr<py::error_already_set> raised;
    const tesspy::LineCallback sink = [&](tesspy::Stream stream, const std::string& line) {
        py::gil_scoped_acquire locked;
        if (raised) return;
        try {
            callback(static_cast<int>(stream), line);
        } catch (py::error_already_set& e) {
            raised = std::make_unique<py::error_already_set>(std::move(e));
        }
    };
    std::string failure;
    bool outOfMemory = false;
    decltype(work(sink)) result{};
    {
        py::gil_scoped_release unlocked;
        try {
            result = work(sink);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (const tess::OutOfMemoryError& e) {
            failure = e.what();
            outOfMemory = true;
        } catch (const std::length_error& e) {
            failure = e.what();
            outOfMemory = true;
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "descriptor folder error";
        }
    }
    if (raised) throw std::move(*raised);
    if (outOfMemory && failure.empty()) throw std::bad_alloc();
    if (!failure.empty()) {
        PyErr_SetString(outOfMemory ? PyExc_MemoryError : PyExc_ValueError, failure.c_str());
        throw py::error_already_set();
    }
    return result;
}

// The value of a setting parsed as tessbatch parses its option.
template <class Parse>
auto setting(const char* name, const std::string& text, Parse&& parse) {
    try {
        return parse(text);
    } catch (const std::invalid_argument& e) {
        throw py::value_error("invalid value '" + text + "' for " + name + ": " + e.what());
    }
}

// The factor of the folder's files, or of the binary inputs when there are
// any (inputs: the paths in point order, format "" by extension).
py::tuple factorPoints(const std::string& dir, int32_t files,
                       const std::vector<std::string>& inputs, const std::string& format,
                       int32_t rank, const std::string& memory, const std::string& gamma,
                       const std::string& tolerance, const std::string& pivot, uint64_t seed,
                       int threads, const py::function& callback, int32_t lookahead,
                       const std::string& scratch) {
    tess::activeSimdPath();  // a bad TESS_SIMD raised here, before the threads start
    const CallThreads callThreads(threads);
    tess::PipelineSettings s;
    s.descriptorDir = dir;
    s.fileCount = inputs.empty() ? checkedFileCount(files) : files;
    s.inputs = inputs;
    s.inputFormat = format;
    s.maxRank = rank;
    s.memory =
        setting("memory", memory, [](const std::string& t) { return tess::parseMemorySize(t); });
    s.autoGamma = gamma == "auto";  // chosen from the points, as tessbatch --gamma auto
    if (!s.autoGamma)
        s.gamma = setting("gamma", gamma, [](const std::string& t) {
            const float value = tess::parseSingle(t);
            if (const char* fault = tess::gammaFault(value)) throw std::invalid_argument(fault);
            return value;
        });
    s.tolerance =
        setting("tol", tolerance, [](const std::string& t) { return tess::parseSingle(t); });
    s.pivot = pivotSettings(pivot, seed);
    // Checked by the package: 0 (the default) or more, above 1 with the
    // greedy rule only.
    s.pivot.lookahead = lookahead;
    // "" the system's temporary folder, "none" no store, as tessbatch --scratch.
    s.scratch.enabled = scratch != "none";
    s.scratch.folder = s.scratch.enabled ? scratch : "";
    tess::DescriptorFactor f = withLines(
        callback, [&](const tesspy::LineCallback& sink) { return tesspy::factorFolder(s, sink); });
    std::vector<int64_t> P(f.P.begin(), f.P.end());
    for (int64_t& p : P) p -= 1;
    const py::ssize_t n = f.n;
    return py::make_tuple(adopt(std::move(f.G), {n, rank}, true), adopt(std::move(P), {n}, false),
                          f.rank, f.paths);
}

py::tuple factorFolder(const std::string& dir, int32_t files, int32_t rank,
                       const std::string& memory, const std::string& gamma,
                       const std::string& tolerance, const std::string& pivot, uint64_t seed,
                       int threads, const py::function& callback, int32_t lookahead,
                       const std::string& scratch) {
    return factorPoints(dir, files, {}, "", rank, memory, gamma, tolerance, pivot, seed, threads,
                        callback, lookahead, scratch);
}

py::tuple factorFiles(const std::vector<std::string>& paths, const std::string& format,
                      int32_t rank, const std::string& memory, const std::string& gamma,
                      const std::string& tolerance, const std::string& pivot, uint64_t seed,
                      int threads, const py::function& callback, int32_t lookahead,
                      const std::string& scratch) {
    if (paths.empty()) throw py::value_error("factor_files needs at least one path");
    return factorPoints("", static_cast<int32_t>(paths.size()), paths, format, rank, memory, gamma,
                        tolerance, pivot, seed, threads, callback, lookahead, scratch);
}

// Where the records of one binary descriptor file lie, for a memory map:
// (value type as a numpy type string, offset of record 0, records, values
// a record, bytes a record, bytes before a record's values). With check,
// every record is read once and checked first (the .?vecs dimensions, no
// negative, NaN or infinite value). Errors become ValueError naming the
// file and the record.
py::tuple binaryLayout(const std::string& path, const std::string& format, bool check) {
    std::string failure;
    tess::BinaryLayout l;
    {
        py::gil_scoped_release unlocked;
        try {
            const auto file = tess::openBinaryFile(path, format);
            l = file->layout();
            if (check) tess::checkBinaryRecords(*file);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) throw py::value_error(failure);
    const char* type = l.value == tess::BinaryValue::U8    ? "u1"
                       : l.value == tess::BinaryValue::I8  ? "i1"
                       : l.value == tess::BinaryValue::I32 ? "<i4"
                       : l.value == tess::BinaryValue::F32 ? "<f4"
                                                           : "<f8";
    return py::make_tuple(type, l.dataOffset, l.count, l.dimension, l.recordBytes, l.prefixBytes);
}

py::array readDescriptors(const std::string& dir, int32_t files, int threads,
                          const py::function& callback) {
    checkedFileCount(files);
    const CallThreads callThreads(threads);
    tess::DescriptorPoints points = withLines(callback, [&](const tesspy::LineCallback& sink) {
        return tesspy::readFolder(dir, files, sink);
    });
    return adopt(std::move(points.X), {points.n, points.M}, false);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of tess; call it through the package tess.";
    m.def("chi2_icd", &chi2Icd, py::arg("X"), py::arg("gamma"), py::arg("tol"), py::arg("max_rank"),
          py::arg("pivot"), py::arg("seed"), py::arg("progress") = py::none(),
          py::arg("progress_every") = 0.05, py::arg("threads") = 0, py::arg("proposals") = 0);
    m.def("rbf_icd", &rbfIcd, py::arg("X"), py::arg("gamma"), py::arg("tol"), py::arg("max_rank"),
          py::arg("pivot"), py::arg("seed"), py::arg("progress") = py::none(),
          py::arg("progress_every") = 0.05, py::arg("threads") = 0, py::arg("proposals") = 0);
    m.def("pair_icd", &pairIcd, py::arg("X"), py::arg("split"), py::arg("gamma"), py::arg("tol"),
          py::arg("max_rank"), py::arg("pivot"), py::arg("seed"), py::arg("progress") = py::none(),
          py::arg("progress_every") = 0.05, py::arg("threads") = 0, py::arg("proposals") = 0);
    m.def("chi2_gram", &chi2Gram, py::arg("X"), py::arg("Y"), py::arg("gamma"),
          py::arg("threads") = 0);
    m.def("chi2_features", &chi2Features, py::arg("X"), py::arg("pivots"), py::arg("L"),
          py::arg("gamma"), py::arg("threads") = 0);
    m.def("auto_gamma", &autoGamma, py::arg("X"));
    m.def("factor_folder", &factorFolder, py::arg("folder"), py::arg("files"), py::arg("rank"),
          py::arg("memory"), py::arg("gamma"), py::arg("tol"), py::arg("pivot"), py::arg("seed"),
          py::arg("threads"), py::arg("callback"), py::arg("lookahead") = 0,
          py::arg("scratch") = "");
    m.def("factor_files", &factorFiles, py::arg("paths"), py::arg("format"), py::arg("rank"),
          py::arg("memory"), py::arg("gamma"), py::arg("tol"), py::arg("pivot"), py::arg("seed"),
          py::arg("threads"), py::arg("callback"), py::arg("lookahead") = 0,
          py::arg("scratch") = "");
    m.def("binary_layout", &binaryLayout, py::arg("path"), py::arg("format"), py::arg("check"));
    m.def("read_descriptors", &readDescriptors, py::arg("folder"), py::arg("files"),
          py::arg("threads"), py::arg("callback"));
    // The instruction-set path every call takes ("plain", "avx2", "avx512");
    // ValueError for a bad TESS_SIMD.
    m.def("simd_path", [] { return std::string(tess::activeSimdPathName()); });
    // The largest team of threads that the last call on this thread ran
    // (1: it ran on the calling thread alone).
    m.def("largest_team", &tess::detail::largestTeam);
    // The threads that n_jobs=-1 means.
    m.def("permitted_processors", &tess::permittedProcessors);
}
