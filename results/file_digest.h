// The size and SHA-256 of a file, so that result files can be checked later
// or told apart from others later (sha256sum FILE gives the same digest).
#pragma once

#include <cstdint>
#include <string>

namespace tess {

struct FileDigest {
    int64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const FileDigest& o) const { return bytes == o.bytes && sha256 == o.sha256; }
};

// Reads the file at path once, 1 MB at a time (one buffer, allocated once).
// Throws std::runtime_error "cannot read 'PATH': reason" when it cannot be
// opened or read.
FileDigest fileDigest(const std::string& path);

}  // namespace tess
