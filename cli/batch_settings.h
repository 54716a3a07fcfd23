// The settings of one tessbatch run, with the built-in defaults.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

struct BatchSettings {
    // Joined to each file name without a separator, hence the closing "/".
    std::string descriptorDir = "lala/";
    int32_t fileCount = 20;
    int32_t maxRank = 50;
    int32_t memoryBudget = 14;  // gigabytes of 10^9 bytes
    float gamma = 0.5f;
    float tolerance = 0.0f;
    std::string pivotFile = "output/P_20";
    std::string factorFile = "output/G_20";
};

}  // namespace tess
