// SPDX-License-Identifier: Apache-2.0
// The message-digest entry points of libcrypto, from the library loaded when
// a first content hash is taken: a run that hashes nothing (every
// fingerprint run of the program) does not load it at start.
#pragma once

#include <openssl/evp.h>

namespace brivelstone::match {

struct Crypto {
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_DigestInit_ex) digest_init_ex;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex;
};

// The entry points; throws MatchError (StoreIo) naming the library when it
// cannot be loaded.
const Crypto& crypto();

}  // namespace brivelstone::match
