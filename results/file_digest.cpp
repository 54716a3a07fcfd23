#include "file_digest.h"

#include <openssl/evp.h>
// The hash compiled in from the header alone: nothing to link, so the
// installed libraries need no more than they did.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace tess {
namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct FreeDigest {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct FreeState {
    void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

[[noreturn]] void cannotRead(const std::string& path, const char* reason) {
    throw std::runtime_error("cannot read '" + path + "': " + reason);
}

}  // namespace

FileDigest fileDigest(const std::string& path) {
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file) cannotRead(path, std::strerror(errno));
    const std::unique_ptr<EVP_MD_CTX, FreeDigest> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        cannotRead(path, "the SHA-256 digest is not available");
    FileDigest digest;
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got > 0) EVP_DigestUpdate(context.get(), block.data(), got);
        digest.bytes += static_cast<int64_t>(got);
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) cannotRead(path, std::strerror(errno));
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), sum, &length);
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        digest.sha256 += kHex[sum[i] >> 4];
        digest.sha256 += kHex[sum[i] & 15];
    }
    return digest;
}

namespace {

std::string hexOf(const XXH128_hash_t& hash) {
    XXH128_canonical_t sum;
    XXH128_canonicalFromHash(&sum, hash);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : sum.digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

}  // namespace

struct CheckStream::State {
    std::unique_ptr<XXH3_state_t, FreeState> xxh{XXH3_createState()};
};

CheckStream::CheckStream() : state_(new State) {
    if (!state_->xxh || XXH3_128bits_reset(state_->xxh.get()) == XXH_ERROR) throw std::bad_alloc();
}

CheckStream::~CheckStream() = default;

void CheckStream::add(std::string_view bytes) {
    XXH3_128bits_update(state_->xxh.get(), bytes.data(), bytes.size());
    bytes_ += static_cast<int64_t>(bytes.size());
}

FileCheck CheckStream::check() const {
    return FileCheck{bytes_, hexOf(XXH3_128bits_digest(state_->xxh.get()))};
}

FileCheck fileCheck(const std::string& path) {
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file) cannotRead(path, std::strerror(errno));
    CheckStream stream;
    std::vector<char> block(1 << 20);
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file.get());
        stream.add({block.data(), got});
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) cannotRead(path, std::strerror(errno));
    return stream.check();
}

}  // namespace tess
