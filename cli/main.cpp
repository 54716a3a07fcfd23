// tessbatch: factors the chi-squared kernel of the descriptor files of a
// folder ("lala/" unless told otherwise) and writes the pivot list and the
// factor ("output/P_20" and "output/G_20" by default). tessbatch --help
// lists the options.
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include <fcntl.h>

#include "batch_run.h"
#include "command_line.h"
#include "temp_registry.h"

int main(int argc, char** argv) {
    tess::CommandLine line;
    try {
        line = tess::parseCommandLine(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "tessbatch: " << e.what() << '\n' << tess::usageHint() << std::endl;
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
    tess::removeTemporariesOnSignals("tessbatch");
    try {
        tess::runBatch(line.settings);
    } catch (const std::bad_alloc&) {
        std::cerr << "tessbatch: error: out of memory" << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tessbatch: error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
