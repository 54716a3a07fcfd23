/// @file tess.hpp
/// The whole public interface of the library: include this one header.
///
/// @mainpage tess: the chi-squared kernel, factored
///
/// Pivoted incomplete Cholesky factorisations of kernel matrices of
/// SIFT-like descriptors, without forming the n x n matrix:
///
/// - in memory: chi2Factor(), pairFactor(), gaussianFactor(), the full
///   matrices chi2Gram() and chi2CrossGram(), and autoGamma();
/// - features for a linear model, fitted and applied to new points:
///   tess::ChiSquaredMap;
/// - out of core, over a folder of descriptor files: factorFolder(), and
///   readFolder() to hold its points in memory.
///
/// Conventions, the same everywhere: the arguments are the points, their
/// count, the feature size, then the settings; points are point-major
/// (point i is the m values at X + i * m); indices are 0-based; results are
/// standard containers. Every result is exact and reproducible: each sum is
/// taken in its defined order, and the faster paths give the bits of the
/// plain ones. Errors are exceptions (errors.hpp); the library never writes
/// to the terminal.
///
/// Build against the installed library with CMake (find_package(tess),
/// target tess::tess or tess::tess_static) or pkg-config (tess). Both add
/// -ffp-contract=off, which the library's numbers are defined with.
#pragma once

#include "chi2_map.hpp"
#include "errors.hpp"
#include "factor.hpp"
#include "folder.hpp"
#include "kernel_matrix.hpp"
#include "settings.hpp"
