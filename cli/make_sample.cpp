// tess_make_sample [--format F] DIR [FILES [POINTS [M [SEED]]]]: writes a
// deterministic sample of SIFT-like descriptor files into DIR (default 20
// files, 3000 points, 128 values, seed 1), as text or in a binary format.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "sample_descriptors.h"

namespace {

// Reads argument i, or gives fallback when the command line ends before it. The result is at most
// INT32_MAX, so the casts to int32_t in main lose nothing.
int64_t argument(int argc, char** argv, int i, int64_t fallback, const char* name) {
    if (argc <= i) return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(argv[i], &end, 10);
    // Refuses empty text, where nothing was read, and trailing characters as in 12x. A number too
    // long for strtoll comes back as LLONG_MAX or LLONG_MIN, which the range test catches.
    if (end == argv[i] || *end != '\0' || v < 0 || v > INT32_MAX)
        throw std::invalid_argument(std::string("bad ") + name + " '" + argv[i] + "'");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string format = "text";
    if (argc >= 3 && std::string(argv[1]) == "--format") {
        format = argv[2];
        // Moves the program name up so that the rest sees the usual layout: with --format npy out
        // 5, argc goes from 5 to 3 and argv[1] is out.
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2 || argc > 6) {
        std::cerr
            << "usage: tess_make_sample [--format text|bvecs|fvecs|ivecs|u8bin|fbin|i8bin|npy] "
               "DIR [FILES [POINTS [M [SEED]]]]"
            << std::endl;
        return 2;
    }
    try {
        const auto files = static_cast<int32_t>(argument(argc, argv, 2, 20, "FILES"));
        const auto points = static_cast<int32_t>(argument(argc, argv, 3, 3000, "POINTS"));
        const auto m = static_cast<int32_t>(argument(argc, argv, 4, 128, "M"));
        const auto seed = static_cast<uint64_t>(argument(argc, argv, 5, 1, "SEED"));
        tess::writeSampleDescriptors(argv[1], files, points, m, seed, format);
    } catch (const std::exception& e) {
        std::cerr << "tess_make_sample: error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
