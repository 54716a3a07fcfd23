// tessdesc(name, dir, files, budget, maxrank, gamma): factors the chi-squared
// kernel of the points in the descriptor files of dir (out of core, within a
// memory budget in gigabytes) and writes the pivot list, the factor and the
// reached rank as P_<files>_<name>, G_<files>_<name> and m_<files>_<name>
// into the kernel directory. Every argument may be left off from the end.
// [P, G, rank] = tessdesc(...) also returns them (as many as asked for, at
// most three, checked before any work); without outputs it returns nothing.
//
// Built with TESS_DIRLIST it is dirlist: the same without the rank file.
// The kernel directory is the environment variable TESS_KERNEL_DIR, read at
// each call, or else the build setting TESS_KERNEL_DIR (with a closing "/").
#include "desc_arguments.h"
#include "desc_pipeline.h"
#include "desc_results.h"
#include "gateway.h"

#ifndef TESS_KERNEL_DIR
#error "TESS_KERNEL_DIR must name the folder for the result files"
#endif

namespace {

#ifdef TESS_DIRLIST
constexpr const char* kName = "dirlist";
constexpr bool kRankFile = false;
#else
constexpr const char* kName = "tessdesc";
constexpr bool kRankFile = true;
#endif

void tessdesc(const tessext::Call& call) {
    const tessext::DescSettings s = tessext::descSettings(call);
    tessext::checkOutputs(call, 3);
    const tessext::DescResultPaths paths =
        tessext::descResultPaths(tessext::kernelDirectory(TESS_KERNEL_DIR), s, kRankFile);
    tessext::checkResultFolder(paths);
    const auto claim = tessext::claimResults(paths, kName);
    // The descriptor files, the cache and the working arrays are gone once
    // the factor is back; only G and P stay for the result files.
    const tessext::DescFactor f = tessext::factorDescriptors(s);
    tessext::writeDescResults(paths, f);
    tessext::storeDescResults(call, f);
}

}  // namespace

TESS_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    tessext::runEntry(kName, &tessdesc, nlhs, plhs, nrhs, prhs);
}
