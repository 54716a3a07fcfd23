// tessbatch: factors the chi-squared kernel of the descriptor files in
// "lala/" and writes "output/P_20" and "output/G_20".
#include <exception>
#include <iostream>

#include "batch_run.h"
#include "batch_settings.h"

int main() {
    const tess::BatchSettings settings;
    try {
        tess::runBatch(settings);
    } catch (const std::exception& e) {
        std::cerr << "tessbatch: error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
