// The lines that benchmark programs print for scripts/bench_table.py (format
// described there), and a timer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The options that scripts/bench.sh passes to every program.
struct Options {
    int runs = 5;         // --runs R: timed runs per figure
    std::string dataDir;  // --data-dir DIR: a folder for the program's data
    bool quick = false;   // --quick: small sizes, a smoke run without targets
};

// Reads the options; anything else prints the usage and exits with status 2.
inline Options parseOptions(int argc, char** argv, const char* program) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--data-dir" && i + 1 < argc) {
            o.dataDir = argv[++i];
        } else if (a == "--quick") {
            o.quick = true;
        } else {
            std::fprintf(stderr, "usage: %s [--runs R] [--data-dir DIR] [--quick]\n", program);
            std::exit(2);
        }
    }
    return o;
}

// One timed run: BENCH row variant unit value.
inline void emit(const std::string& row, const std::string& variant, const char* unit,
                 double value) {
    std::printf("BENCH\t%s\t%s\t%s\t%.6g\n", row.c_str(), variant.c_str(), unit, value);
    std::fflush(stdout);
}

// The row's first variant must be at least atLeast times faster than the
// reference; printed unless o is a quick run (targets hold for full sizes
// only).
inline void target(const Options& o, const std::string& row, const std::string& reference,
                   double atLeast) {
    if (!o.quick) std::printf("BENCHTARGET\t%s\t%s\t%g\n", row.c_str(), reference.c_str(), atLeast);
}

// Whether two results hold the same bits.
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline void note(const std::string& text) {
    std::printf("BENCHNOTE\t%s\n", text.c_str());
}

// Wall-clock seconds that f() takes.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
