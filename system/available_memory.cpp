#include "available_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int64_t availableMemory() {
    if (const char* given = std::getenv("TESS_AVAILABLE_MEMORY")) return wholeNumber(given);
    std::FILE* info = std::fopen("/proc/meminfo", "re");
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

}  // namespace tess
