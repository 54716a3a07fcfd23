// tessbatch: factors the chi-squared kernel of the descriptor files of a
// folder ("lala/" unless told otherwise) and writes the pivot list and the
// factor ("output/P_20" and "output/G_20" by default). tessbatch --help
// lists the options. Started by mpirun with more than one rank (in a build
// with MPI), the ranks share the points and give the same bytes.
#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include <fcntl.h>

#include "batch_run.h"
#include "command_line.h"
#include "printable_text.h"
#include "simd_dispatch.h"
#include "temp_registry.h"

#ifdef TESS_HAVE_MPI
#include "mpi_collective.h"
#endif

namespace {

// The exit status of one run over c. Only rank 0 speaks (its messages are
// one process's).
int runCommand(int argc, char** argv, tess::RoundCollective& c) {
    const bool speaks = c.rank() == 0;
    tess::CommandLine line;
    try {
        line = tess::parseCommandLine(argc, argv);
    } catch (const std::invalid_argument& e) {
        if (speaks)
            std::cerr << "tessbatch: " << tess::printable(e.what()) << '\n'
                      << tess::usageHint() << std::endl;
        return 2;
    }
    if (line.action == tess::CommandAction::Help) {
        if (speaks) std::cout << tess::usageText() << std::flush;
        return 0;
    }
    if (line.action == tess::CommandAction::Version) {
        if (speaks) std::cout << tess::versionText() << std::flush;
        return 0;
    }
    // A closed standard output would be taken over by the first file opened.
    if (speaks && fcntl(1, F_GETFD) < 0) {
        std::cerr << "tessbatch: error: standard output is closed (the path list goes there)"
                  << std::endl;
        return 1;
    }
    // Every rank writes temporaries (its checkpoint); only rank 0 says so.
    tess::removeTemporariesOnSignals(speaks ? "tessbatch" : nullptr);
    // A write past the file size limit (ulimit -f) then fails with EFBIG,
    // reported and tidied as any failed write, instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // A bad TESS_SIMD is reported here, before any work or thread starts.
        tess::activeSimdPath();
        tess::runBatch(line.settings, c);
    } catch (const std::bad_alloc&) {
        if (speaks) std::cerr << "tessbatch: error: out of memory" << std::endl;
        return 1;
    } catch (const std::exception& e) {
        if (speaks) std::cerr << "tessbatch: error: " << tess::printable(e.what()) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TESS_HAVE_MPI
    if (tess::launchedByMpirun()) {
        tess::MpiSession session(argc, argv);
        tess::MpiCollective ranks;
        // Every rank ends a failing run, after agreeing on it; rank 0 alone
        // gives the exit status (mpirun passes it on), so that mpirun, which
        // stops the job at the first non-zero status, finds the others
        // finished.
        const int status = runCommand(argc, argv, ranks);
        return ranks.rank() == 0 ? status : 0;
    }
#endif
    tess::SingleProcess one;
    return runCommand(argc, argv, one);
}
