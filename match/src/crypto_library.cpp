// SPDX-License-Identifier: Apache-2.0
#include "crypto_library.h"

#include <brivelstone/host/lazy_library.h>

#include <string>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// Loads libcrypto on first use and hands out its message-digest functions. The callback given to
// the host loader looks up each symbol by name and stores it in a field of Crypto. crypto() keeps
// the outcome in a static, so a recorded load error is thrown again on later calls without another
// attempt.
host::LoadedLibrary<Crypto> load_crypto() {
    auto find_all = [](host::LazyLibrary& library, Crypto& api) {
        library.find("EVP_MD_CTX_new", api.md_ctx_new);
        library.find("EVP_MD_CTX_free", api.md_ctx_free);
        library.find("EVP_sha256", api.sha256);
        library.find("EVP_DigestInit_ex", api.digest_init_ex);
        library.find("EVP_DigestUpdate", api.digest_update);
        library.find("EVP_DigestFinal_ex", api.digest_final_ex);
    };
    return host::load_library<Crypto>(BRIVELSTONE_LIBCRYPTO_NAME, find_all);
}

}  // namespace

const Crypto& crypto() {
    static const host::LoadedLibrary<Crypto> loaded = load_crypto();
    if (!loaded.error.empty()) {
        throw MatchError(
            MatchError::Kind::StoreIo,
            std::string("the crypto library (" BRIVELSTONE_LIBCRYPTO_NAME ") cannot be used: ") +
                loaded.error);
    }
    return loaded.api;
}

}  // namespace brivelstone::match
