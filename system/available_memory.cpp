#include "available_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tess {
namespace {

// A whole number of at least one digit and nothing else, or -1.
int64_t wholeNumber(const char* text) {
    if (*text < '0' || *text > '9') return -1;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || value > static_cast<unsigned long long>(INT64_MAX)) return -1;
    return static_cast<int64_t>(value);
}

int64_t meminfoAvailable(const std::string& path) {
    std::FILE* info = std::fopen(path.c_str(), "re");
    if (!info) return -1;
    int64_t available = -1;
    char line[256];
    while (std::fgets(line, sizeof line, info)) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
            available = static_cast<int64_t>(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(info);
    return available;
}

// The limit in a cgroup file: a number of bytes, or -1 for "max", a missing
// or unreadable file.
int64_t limitIn(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return -1;
    return wholeNumber(text.c_str());
}

// The smaller of two figures, -1 standing for none.
int64_t smaller(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

// The smallest limit named `file` in folder base + group and its parents up
// to base (a limit of a parent holds for its children too).
int64_t smallestLimit(const std::string& base, std::string group, const char* file) {
    int64_t least = -1;
    for (;;) {
        while (!group.empty() && group.back() == '/') group.pop_back();
        least = smaller(least, limitIn(base + group + "/" + file));
        if (group.empty()) return least;
        group.resize(group.rfind('/') == std::string::npos ? 0 : group.rfind('/'));
    }
}

// The limits of the control groups listed in selfCgroup: the v2 line
// "0::PATH" under root, the v1 line "N:...memory...:PATH" under root/memory.
int64_t cgroupLimit(const MemorySources& s) {
    std::ifstream in(s.selfCgroup);
    int64_t least = -1;
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty() && line.compare(0, first, "0") == 0) {
            least = smaller(least, smallestLimit(s.cgroupRoot, group, "memory.max"));
            continue;
        }
        for (size_t at = 0; at <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', at), controllers.size());
            if (controllers.compare(at, comma - at, "memory") == 0)
                least = smaller(
                    least, smallestLimit(s.cgroupRoot + "/memory", group, "memory.limit_in_bytes"));
            at = comma + 1;
        }
    }
    return least;
}

}  // namespace

int64_t availableMemoryFrom(const MemorySources& sources) {
    return smaller(meminfoAvailable(sources.meminfo), cgroupLimit(sources));
}

int64_t availableMemory() {
    if (const char* given = std::getenv("TESS_AVAILABLE_MEMORY")) {
        const int64_t bytes = wholeNumber(given);
        if (bytes < 0)
            throw AvailableMemoryError("invalid value '" + std::string(given) +
                                       "' for TESS_AVAILABLE_MEMORY: expected a whole number of "
                                       "bytes");
        return bytes;
    }
    return availableMemoryFrom(MemorySources{});
}

std::string memoryShortfall(const std::string& what, const std::string& shape, double bytes) {
    const int64_t available = availableMemory();
    if (!exceedsAvailable(bytes, available)) return "";
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.0f bytes needed, %lld bytes available", bytes,
                  static_cast<long long>(available));
    return "cannot allocate the " + what + " (" + shape + "): " + figures;
}

}  // namespace tess
