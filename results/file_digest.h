// The size and a hash of a file, so that result files can be checked later
// or told apart from others later: SHA-256 for the run report (sha256sum
// FILE gives the same digest), XXH3-128 for a publication's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// The size and XXH3-128 hash of a file: a check that its bytes are the ones
// recorded earlier, for files this program wrote itself (a publication's
// temporaries after a kill). It is no defence against bytes made to match,
// which needs no more access than writing the file itself; it reads at the
// speed of memory, where SHA-256 takes a second per GB.
struct FileCheck {
    int64_t bytes = 0;
    std::string xxh128;  // 32 lower-case hexadecimal digits
    bool operator==(const FileCheck& o) const { return bytes == o.bytes && xxh128 == o.xxh128; }
};

// Reads the file at path once, 1 MB at a time (one buffer, allocated once).
// Throws std::runtime_error "cannot read 'PATH': reason" when it cannot be
// opened or read.
FileCheck fileCheck(const std::string& path);

// fileCheck of bytes handed over piece by piece, in file order: the check
// of a file as it is written, without reading it back. Allocates its state
// once (throws std::bad_alloc).
class CheckStream {
  public:
    CheckStream();
    ~CheckStream();
    CheckStream(const CheckStream&) = delete;
    CheckStream& operator=(const CheckStream&) = delete;

    void add(std::string_view bytes);
    // The check of every byte added so far.
    FileCheck check() const;
    int64_t bytes() const { return bytes_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    int64_t bytes_ = 0;
};

}  // namespace tess
