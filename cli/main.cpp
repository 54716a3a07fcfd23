// tessbatch: factors the chi-squared kernel of the descriptor files of a
// folder ("lala/" unless told otherwise) and writes the pivot list and the
// factor ("output/P_20" and "output/G_20" by default). tessbatch --help
// lists the options. Started by mpirun with more than one rank (in a build
// with MPI), the ranks share the points and give the same bytes.
#include <csignal>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>

#include <fcntl.h>

#include "batch_run.h"
#include "command_line.h"
#include "printable_text.h"
#include "temp_registry.h"

#ifdef TESS_HAVE_MPI
#include "batch_ranks.h"
#endif

namespace {

// The exit status of one run; signals remove this process's temporary files
// when it makes any (over ranks, rank 0 alone writes files).
int runCommand(int argc, char** argv, const std::function<void(const tess::BatchSettings&)>& run,
               bool writesFiles = true) {
    tess::CommandLine line;
    try {
        line = tess::parseCommandLine(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "tessbatch: " << tess::printable(e.what()) << '\n'
                  << tess::usageHint() << std::endl;
        return 2;
    }
    if (line.action == tess::CommandAction::Help) {
        std::cout << tess::usageText() << std::flush;
        return 0;
    }
    if (line.action == tess::CommandAction::Version) {
        std::cout << tess::versionText() << std::flush;
        return 0;
    }
    // A closed standard output would be taken over by the first file opened.
    if (fcntl(1, F_GETFD) < 0) {
        std::cerr << "tessbatch: error: standard output is closed (the path list goes there)"
                  << std::endl;
        return 1;
    }
    if (writesFiles) tess::removeTemporariesOnSignals("tessbatch");
    // A write past the file size limit (ulimit -f) then fails with EFBIG,
    // reported and tidied as any failed write, instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        run(line.settings);
    } catch (const std::bad_alloc&) {
        std::cerr << "tessbatch: error: out of memory" << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tessbatch: error: " << tess::printable(e.what()) << std::endl;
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
        if (ranks.size() > 1) {
            // Every rank ends a failing run, after agreeing on it; rank 0
            // alone gives the exit status (mpirun passes it on), so that
            // mpirun, which stops the job at the first non-zero status,
            // finds the others finished.
            tess::RootSpeaks speaker(ranks);
            const bool root = ranks.rank() == 0;
            const int status = runCommand(
                argc, argv,
                [&](const tess::BatchSettings& s) { tess::runBatchOverRanks(s, ranks); }, root);
            return root ? status : 0;
        }
    }
#endif
    return runCommand(argc, argv, tess::runBatch);
}
