// SPDX-License-Identifier: Apache-2.0
// SHA-256 through libcrypto's message-digest interface.
#include "brivelstone/match/content_hash.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "brivelstone/match/error.h"
#include "crypto_library.h"

namespace brivelstone::match {
namespace {

// Turns a buffer or a file's contents into the 64 lowercase hex digits of its SHA-256 digest. A
// ContentHasher owns one libcrypto context: the constructor creates and initialises it, update
// adds bytes in order, and finish reads the digest and frees the context. After finish, or once
// moved from, the pointer is null and a further update or finish throws logic_error. The two free
// functions run this sequence over a single buffer or over a file read in pieces.
constexpr size_t kDigestBytes = 32;  // SHA-256
constexpr size_t kFileReadBytes = size_t{1} << 16;

EVP_MD_CTX* context_of(void* context) {
    if (context == nullptr)
        throw std::logic_error("content hash: the hasher is spent");
    return static_cast<EVP_MD_CTX*>(context);
}

[[noreturn]] void throw_digest_failure(const char* step) {
    throw MatchError(MatchError::Kind::StoreIo,
                     std::string("content hash: libcrypto ") + step + " failed");
}

}  // namespace

ContentHasher::ContentHasher() {
    const Crypto& api = crypto();
    EVP_MD_CTX* context = api.md_ctx_new();
    if (context == nullptr)
        throw_digest_failure("EVP_MD_CTX_new");
    if (api.digest_init_ex(context, api.sha256(), nullptr) != 1) {
        // No destructor runs for a constructor that throws, so the context has to be freed here.
        api.md_ctx_free(context);
        throw_digest_failure("EVP_DigestInit_ex");
    }
    context_ = context;
}

ContentHasher::~ContentHasher() {
    // A context exists only when crypto() succeeded, so this cannot throw.
    if (context_ != nullptr)
        crypto().md_ctx_free(static_cast<EVP_MD_CTX*>(context_));
}

ContentHasher::ContentHasher(ContentHasher&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)) {}

ContentHasher& ContentHasher::operator=(ContentHasher&& other) noexcept {
    // Without this test a self-move would free the context and then keep the dangling pointer.
    if (this != &other) {
        if (context_ != nullptr)
            crypto().md_ctx_free(static_cast<EVP_MD_CTX*>(context_));
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

void ContentHasher::update(const void* data, size_t size) {
    EVP_MD_CTX* context = context_of(context_);
    if (size != 0 && crypto().digest_update(context, data, size) != 1)
        throw_digest_failure("EVP_DigestUpdate");
}

std::string ContentHasher::finish() {
    EVP_MD_CTX* context = context_of(context_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool finished = crypto().digest_final_ex(context, digest, &length) == 1;
    // Freed and cleared before the result is checked, so that the throw below neither leaks the
    // context nor leaves it for the destructor to free again.
    crypto().md_ctx_free(context);
    context_ = nullptr;
    if (!finished || length != kDigestBytes)
        throw_digest_failure("EVP_DigestFinal_ex");
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kDigestBytes);
    for (size_t i = 0; i < kDigestBytes; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

std::string content_hash(const void* data, size_t size) {
    ContentHasher hasher;
    hasher.update(data, size);
    return hasher.finish();
}

std::string content_hash_of_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Saved at once, because building the message could change errno.
        const int error = errno;
        throw MatchError(MatchError::Kind::NotFound,
                         path + ": cannot open: " + std::strerror(error), 0, error);
    }
    ContentHasher hasher;
    char piece[kFileReadBytes];
    // A short last read puts the stream in a failed state, yet gcount still counts its bytes:
    // 70000 bytes arrive as 65536 and then 4464.
    while (file.read(piece, sizeof piece) || file.gcount() > 0)
        hasher.update(piece, static_cast<size_t>(file.gcount()));
    if (file.bad())
        throw MatchError(MatchError::Kind::NotFound, path + ": read failed");
    return hasher.finish();
}

}  // namespace brivelstone::match
