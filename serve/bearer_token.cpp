// SPDX-License-Identifier: Apache-2.0
#include "bearer_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace brivelstone::serve {

namespace {

// More than any token needs; a larger file is not a token file.
constexpr size_t kMaxTokenFileBytes = 4096;
constexpr const char* kScheme = "bearer ";

std::string read_token_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    struct stat status {};
    std::string failure;
    if (::fstat(fd, &status) != 0)
        failure = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        failure = "not a regular file";
    else if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        failure = std::string("its group or others may read or write it (mode ") + mode +
                  "); make it 0600 or 0400";
    } else if (static_cast<uint64_t>(status.st_size) > kMaxTokenFileBytes)
        failure = "larger than a token file";
    std::string contents;
    if (failure.empty()) {
        char buffer[kMaxTokenFileBytes + 1];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failure = std::strerror(errno);
                break;
            }
            contents.append(buffer, static_cast<size_t>(n));
            if (contents.size() > kMaxTokenFileBytes) {
                failure = "larger than a token file";
                break;
            }
        }
    }
    ::close(fd);
    if (!failure.empty())
        throw std::runtime_error(path + ": " + failure);
    return contents;
}

bool lower_prefix(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

BearerToken BearerToken::from_file(const std::string& path, Digest digest) {
    std::string token = read_token_file(path);
    const size_t line_end = token.find_first_of("\r\n");
    if (line_end != std::string::npos)
        token.resize(line_end);
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f)
            throw std::runtime_error(path +
                                     ": the token holds a space, a control byte or a byte "
                                     "outside ASCII, which a header cannot carry");
    }
    if (token.size() < kMinTokenLength)
        throw std::runtime_error(path + ": the token is shorter than " +
                                 std::to_string(kMinTokenLength) + " characters");
    std::string kept = digest(token);
    std::fill(token.begin(), token.end(), '\0');
    return BearerToken(std::move(kept), std::move(digest));
}

bool BearerToken::accepts(const std::string& authorization) const {
    if (!lower_prefix(authorization, kScheme))
        return false;
    const size_t start = authorization.find_first_not_of(' ', std::strlen(kScheme));
    if (start == std::string::npos)
        return false;
    return equal_in_constant_time(hash_(authorization.substr(start)), digest_);
}

bool equal_in_constant_time(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace brivelstone::serve
