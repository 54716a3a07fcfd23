// tess._core: the C++ core for Python. numpy arrays in (points are rows:
// C-ordered float64, converted and checked by the Python layer in
// tess/_arguments.py) and out; the interpreter lock is released while the
// core computes. Only what would otherwise reach memory out of bounds is
// checked again here.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "auto_gamma.h"
#include "batch_settings.h"
#include "factor_rows.h"
#include "folder_calls.h"
#include "gram.h"
#include "icd.h"
#include "kernel_functions.h"
#include "memory_size.h"
#include "option_values.h"
#include "simd_dispatch.h"

namespace py = pybind11;

namespace {

using Points = py::array_t<double, py::array::c_style>;

// The rows of a C-ordered 2-D float64 array as the core's point-major view.
struct View {
    const double* data;
    int32_t n;
    int32_t m;
};

View view(const Points& X, const char* name) {
    if (X.ndim() != 2) throw py::value_error(std::string(name) + " must be a 2-D array");
    if (X.shape(0) > INT32_MAX || X.shape(1) > INT32_MAX)
        throw py::value_error(std::string(name) + " has more than 2147483647 rows or columns");
    return {X.data(), static_cast<int32_t>(X.shape(0)), static_cast<int32_t>(X.shape(1))};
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

// The pivot rule named "greedy" or "random" (or, in memory, "accelerated")
// with its seed.
tess::PivotSettings pivotSettings(const std::string& rule, uint64_t seed, bool inMemory = false) {
    tess::PivotSettings pivot;
    if (!tess::pivotKindNamed(rule, &pivot.kind) ||
        (!inMemory && pivot.kind == tess::PivotKind::Accelerated))
        throw py::value_error("pivot must be 'greedy' or 'random', got '" + rule + "'");
    pivot.seed = seed;
    return pivot;
}

// G (n x maxRank, Fortran order), P (0-based int64), rank, ratio, and the
// pivot rule's rounds (IcdResult). proposals > 0 fixes the accelerated
// rule's proposals a round (tests and measurements).
template <class Kernel>
py::tuple factor(const View& X, const Kernel& kernel, double tol, int64_t maxRank,
                 const std::string& rule, uint64_t seed, int32_t proposals) {
    tess::PivotSettings pivot = pivotSettings(rule, seed, true);
    pivot.proposals = proposals;
    if (maxRank < 0 || maxRank > INT32_MAX)
        throw py::value_error("max_rank must be from 0 to 2147483647");
    py::array_t<double, py::array::f_style> G(
        {static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(maxRank)});
    py::array_t<int64_t> P(X.n);
    std::vector<int32_t> order(static_cast<size_t>(X.n));
    double* g = G.mutable_data();
    int64_t* p = P.mutable_data();
    tess::IcdResult r;
    {
        py::gil_scoped_release unlocked;
        std::fill_n(g, static_cast<int64_t>(X.n) * maxRank, 0.0);
        r = tess::icdFactor(kernel, X.data, X.n, tol, static_cast<int32_t>(maxRank), g,
                            order.data(), pivot);
        std::copy(order.begin(), order.end(), p);
    }
    return py::make_tuple(std::move(G), std::move(P), r.rank, r.ratio, r.rounds);
}

py::tuple chi2Icd(const Points& Xa, double gamma, double tol, int64_t maxRank,
                  const std::string& pivot, uint64_t seed, int32_t proposals) {
    const View X = view(Xa, "X");
    return factor(X, tess::Chi2Kernel{gamma, X.m}, tol, maxRank, pivot, seed, proposals);
}

py::tuple rbfIcd(const Points& Xa, double gamma, double tol, int64_t maxRank,
                 const std::string& pivot, uint64_t seed, int32_t proposals) {
    const View X = view(Xa, "X");
    return factor(X, tess::RbfKernel{gamma, X.m}, tol, maxRank, pivot, seed, proposals);
}

py::tuple pairIcd(const Points& Xa, int64_t split, double gamma, double tol, int64_t maxRank,
                  const std::string& pivot, uint64_t seed, int32_t proposals) {
    const View X = view(Xa, "X");
    if (split < 0 || split > X.m) throw py::value_error("split must be from 0 to M");
    return factor(X, tess::PairKernel{gamma, X.m, static_cast<int32_t>(split)}, tol, maxRank, pivot,
                  seed, proposals);
}

// K of the rows of X against themselves (Y None: the Gram matrix) or against
// the rows of Y (Fortran order, the core's column-major layout).
py::array chi2Gram(const Points& Xa, const std::optional<Points>& Ya, double gamma) {
    const View X = view(Xa, "X");
    if (!Ya) {
        py::array_t<double> K({static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(X.n)});
        double* k = K.mutable_data();
        {
            py::gil_scoped_release unlocked;
            tess::gramMatrix(X.data, X.m, X.n, gamma, k);
        }
        return K;
    }
    const View Y = view(*Ya, "Y");
    if (Y.m != X.m) throw py::value_error("X and Y must have the same number of columns");
    py::array_t<double, py::array::f_style> K(
        {static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(Y.n)});
    double* k = K.mutable_data();
    {
        py::gil_scoped_release unlocked;
        tess::crossGramMatrix(X.data, X.n, Y.data, Y.n, X.m, gamma, k);
    }
    return K;
}

// The factor rows of the rows of X against pivots whose triangle is L: the
// kernel against the pivots, then the factorisation's elimination and
// scaling (n x r, Fortran order).
py::array chi2Features(const Points& Xa, const Points& pivotsA,
                       const py::array_t<double, py::array::f_style>& L, double gamma) {
    const View X = view(Xa, "X");
    const View pivots = view(pivotsA, "pivots");
    if (pivots.m != X.m) throw py::value_error("X and the pivots must have the same columns");
    if (L.ndim() != 2 || L.shape(0) != pivots.n || L.shape(1) != pivots.n)
        throw py::value_error("the triangle must be r x r for r pivots");
    py::array_t<double, py::array::f_style> Z(
        {static_cast<py::ssize_t>(X.n), static_cast<py::ssize_t>(pivots.n)});
    double* z = Z.mutable_data();
    {
        py::gil_scoped_release unlocked;
        tess::crossGramMatrix(X.data, X.n, pivots.data, pivots.n, X.m, gamma, z);
        tess::factorRows(L.data(), pivots.n, pivots.n, z, X.n);
    }
    return Z;
}

double autoGamma(const Points& Xa) {
    const View X = view(Xa, "X");
    py::gil_scoped_release unlocked;
    return tess::autoGamma(X.data, X.n, X.m);
}

// Runs work with the interpreter lock released and the core's output lines
// going to callback(stream, line), called with the lock held. A callback that
// raises sees no further lines and its exception is raised when work is
// done. Errors of the core become ValueError (MemoryError when memory ran
// out).
template <class Work>
auto withLines(const py::function& callback, Work&& work) {
    std::unique_ptr<py::error_already_set> raised;
    const tesspy::LineCapture::Sink sink = [&](tesspy::Stream stream, const std::string& line) {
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
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "descriptor folder error";
        }
    }
    if (raised) throw std::move(*raised);
    if (outOfMemory) throw std::bad_alloc();
    if (!failure.empty()) throw py::value_error(failure);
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

py::tuple factorFolder(const std::string& dir, int32_t files, int32_t rank,
                       const std::string& memory, const std::string& gamma,
                       const std::string& tolerance, const std::string& pivot, uint64_t seed,
                       const py::function& callback) {
    tess::BatchSettings s;
    s.descriptorDir = dir;
    s.fileCount = files;
    s.maxRank = rank;
    s.memory =
        setting("memory", memory, [](const std::string& t) { return tess::parseMemorySize(t); });
    s.autoGamma = gamma == "auto";  // chosen from the points, as tessbatch --gamma auto
    if (!s.autoGamma)
        s.gamma =
            setting("gamma", gamma, [](const std::string& t) { return tess::parseSingle(t); });
    s.tolerance =
        setting("tol", tolerance, [](const std::string& t) { return tess::parseSingle(t); });
    s.pivot = pivotSettings(pivot, seed);
    tess::DescriptorFactor f = withLines(callback, [&](const tesspy::LineCapture::Sink& sink) {
        return tesspy::factorFolder(s, sink);
    });
    std::vector<int64_t> P(f.P.begin(), f.P.end());
    for (int64_t& p : P) p -= 1;
    const py::ssize_t n = f.n;
    return py::make_tuple(adopt(std::move(f.G), {n, rank}, true), adopt(std::move(P), {n}, false),
                          f.rank, f.paths);
}

py::array readDescriptors(const std::string& dir, int32_t files, const py::function& callback) {
    tesspy::FolderPoints points = withLines(callback, [&](const tesspy::LineCapture::Sink& sink) {
        return tesspy::readFolder(dir, files, sink);
    });
    return adopt(std::move(points.X), {points.n, points.M}, false);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of tess; call it through the package tess.";
    m.def("chi2_icd", &chi2Icd, py::arg("X"), py::arg("gamma"), py::arg("tol"), py::arg("max_rank"),
          py::arg("pivot"), py::arg("seed"), py::arg("proposals") = 0);
    m.def("rbf_icd", &rbfIcd, py::arg("X"), py::arg("gamma"), py::arg("tol"), py::arg("max_rank"),
          py::arg("pivot"), py::arg("seed"), py::arg("proposals") = 0);
    m.def("pair_icd", &pairIcd, py::arg("X"), py::arg("split"), py::arg("gamma"), py::arg("tol"),
          py::arg("max_rank"), py::arg("pivot"), py::arg("seed"), py::arg("proposals") = 0);
    m.def("chi2_gram", &chi2Gram, py::arg("X"), py::arg("Y"), py::arg("gamma"));
    m.def("chi2_features", &chi2Features, py::arg("X"), py::arg("pivots"), py::arg("L"),
          py::arg("gamma"));
    m.def("auto_gamma", &autoGamma, py::arg("X"));
    m.def("factor_folder", &factorFolder, py::arg("folder"), py::arg("files"), py::arg("rank"),
          py::arg("memory"), py::arg("gamma"), py::arg("tol"), py::arg("pivot"), py::arg("seed"),
          py::arg("callback"));
    m.def("read_descriptors", &readDescriptors, py::arg("folder"), py::arg("files"),
          py::arg("callback"));
    m.def("simd_enabled", &tess::simdEnabled);
    m.def("set_force_plain", &tess::setForcePlain, py::arg("on"));
}
