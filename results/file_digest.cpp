/*
 * Hashes files in two ways over one block reader: fileDigest feeds the blocks to OpenSSL,
 * fileCheck to a CheckStream. Because the stream hash does not depend on how the bytes are cut
 * into pieces, a CheckStream fed while a file is written gives the same result as fileCheck
 * reading that file afterwards.
 */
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

// Hands every byte of the file at path to add, 1 MB at a time (one buffer,
// allocated once), and returns their count; throws as cannotRead.
template <class Add>
int64_t readInBlocks(const std::string& path, Add&& add) {
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file) cannotRead(path, std::strerror(errno));
    std::vector<char> block(1 << 20);
    int64_t bytes = 0;
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got > 0) add(block.data(), got);
        bytes += static_cast<int64_t>(got);
        // fread returns less than asked only at the end of the file or on an error, so a short
        // block ends the loop and ferror tells the two apart. A file of exactly one block takes a
        // second read, which returns 0 and is not passed to add.
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) cannotRead(path, std::strerror(errno));
    return bytes;
}

std::string hexOf(const unsigned char* sum, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // High half first, so that the byte 0xAF gives "af" and 0x05 keeps its leading zero.
        text += kHex[sum[i] >> 4];
        text += kHex[sum[i] & 15];
    }
    return text;
}

}  // namespace

FileDigest fileDigest(const std::string& path) {
    const std::unique_ptr<EVP_MD_CTX, FreeDigest> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        cannotRead(path, "the SHA-256 digest is not available");
    FileDigest digest;
    digest.bytes = readInBlocks(
        path, [&](const char* data, size_t size) { EVP_DigestUpdate(context.get(), data, size); });
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), sum, &length);
    digest.sha256 = hexOf(sum, length);
    return digest;
}

// Defined here so that the header needs no xxHash types. The destructor is defaulted below this
// point because unique_ptr must see the complete type to delete it.
struct CheckStream::State {
    std::unique_ptr<XXH3_state_t, FreeState> xxh{XXH3_createState()};
};

CheckStream::CheckStream() : state_(new State) {
    // state_ is already built when this throws, so its own destructor frees whatever was
    // allocated.
    if (!state_->xxh || XXH3_128bits_reset(state_->xxh.get()) == XXH_ERROR) throw std::bad_alloc();
}

CheckStream::~CheckStream() = default;

void CheckStream::add(std::string_view bytes) {
    XXH3_128bits_update(state_->xxh.get(), bytes.data(), bytes.size());
    bytes_ += static_cast<int64_t>(bytes.size());
}

FileCheck CheckStream::check() const {
    XXH128_canonical_t sum;
    // The canonical form has a fixed byte order, so the digits are the same on every machine.
    // Taking the digest leaves the state as it was, so add() may continue after check().
    XXH128_canonicalFromHash(&sum, XXH3_128bits_digest(state_->xxh.get()));
    return FileCheck{bytes_, hexOf(sum.digest, sizeof sum.digest)};
}

FileCheck fileCheck(const std::string& path) {
    CheckStream stream;
    readInBlocks(path, [&](const char* data, size_t size) { stream.add({data, size}); });
    return stream.check();
}

}  // namespace tess
