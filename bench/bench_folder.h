// A folder for a benchmark's files: the one given, or a fresh temporary one
// that is removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

struct Folder {
    std::filesystem::path path;
    bool owned = false;
    // given: the caller's folder ("" for a temporary one named after prefix,
    // in parent: the system's temporary folder unless given).
    Folder(const std::string& given, const char* prefix,
           const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        if (!given.empty()) {
            path = given;
            return;
        }
        std::string pattern = (parent / (std::string(prefix) + "_XXXXXX")).string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
        owned = true;
    }
    ~Folder() {
        std::error_code ignored;
        if (owned) std::filesystem::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

}  // namespace bench
