// Parsing rate of descriptor lines: formatLine against a reused
// std::istringstream (one formatted extraction per value), on a file of
// 100,000 SIFT-like lines of 128 integer values each.
//
// Usage: bench_format_line [lines]   (default 100000)
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "format_line.h"

namespace {

constexpr int32_t kM = 128;

// SIFT-like values: mostly small, many zeros, a few up to 255; separated by
// two spaces with two leading spaces, as descriptor extractors write them.
void writeSiftFile(const std::string& path, int64_t lines) {
    std::mt19937 random(12345);
    std::geometric_distribution<int> small(0.08);
    std::uniform_int_distribution<int> kind(0, 9);
    std::ofstream out(path, std::ios::binary);
    for (int64_t l = 0; l < lines; ++l) {
        for (int32_t f = 0; f < kM; ++f) {
            const int k = kind(random);
            const int value = k < 3 ? 0 : std::min(255, small(random));
            out << "  " << value;
        }
        out << '\n';
    }
}

std::vector<std::string> readLines(const std::string& path, int64_t& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    bytes = 0;
    while (std::getline(in, line)) {
        bytes += static_cast<int64_t>(line.size()) + 1;
        lines.push_back(line);
    }
    return lines;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best time of three passes over all lines; sum receives a checksum of the
// values so that both parsers can be compared and nothing is optimised away.
template <typename Parse>
double bestTime(const std::vector<std::string>& lines, Parse parse, double& sum) {
    std::vector<double> point(kM);
    double best = 1e300;
    for (int pass = 0; pass < 3; ++pass) {
        sum = 0.0;
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& line : lines) {
            parse(point.data(), line);
            sum += point[0] + point[kM - 1];
        }
        best = std::min(best, seconds(start));
    }
    return best;
}

void report(const char* name, double time, int64_t bytes, std::size_t lines) {
    std::printf("%-22s %9.1f MB/s %12.0f lines/s  (%.3f s)\n", name, bytes / time / 1e6,
                lines / time, time);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench_format_line_" + std::to_string(getpid())))
            .string();
    writeSiftFile(path, count);
    int64_t bytes = 0;
    const std::vector<std::string> lines = readLines(path, bytes);
    std::filesystem::remove(path);
    std::printf("%zu lines of %d values, %.1f MB\n", lines.size(), kM, bytes / 1e6);

    double fastSum = 0.0;
    const double fast = bestTime(
        lines, [](double* point, const std::string& line) { tess::formatLine(point, kM, line); },
        fastSum);

    std::istringstream stream;
    double streamSum = 0.0;
    const double slow = bestTime(
        lines,
        [&stream](double* point, const std::string& line) {
            stream.clear();
            stream.str(line);
            for (int32_t i = 0; i < kM; ++i) stream >> point[i];
        },
        streamSum);

    report("formatLine", fast, bytes, lines.size());
    report("reused istringstream", slow, bytes, lines.size());
    std::printf("ratio                  %9.1fx  (target: at least 5x)\n", slow / fast);
    if (fastSum != streamSum) {
        std::printf("checksums differ: %.17g vs %.17g\n", fastSum, streamSum);
        return 1;
    }
    return 0;
}
