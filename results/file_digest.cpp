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

FileCheck fileCheck(const std::string& path) {
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file) cannotRead(path, std::strerror(errno));
    const std::unique_ptr<XXH3_state_t, FreeState> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) == XXH_ERROR) throw std::bad_alloc();
    FileCheck check;
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got > 0) XXH3_128bits_update(state.get(), block.data(), got);
        check.bytes += static_cast<int64_t>(got);
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) cannotRead(path, std::strerror(errno));
    XXH128_canonical_t sum;
    XXH128_canonicalFromHash(&sum, XXH3_128bits_digest(state.get()));
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : sum.digest) {
        check.xxh128 += kHex[byte >> 4];
        check.xxh128 += kHex[byte & 15];
    }
    return check;
}

}  // namespace tess
