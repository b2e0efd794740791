// SPDX-License-Identifier: Apache-2.0
#include <charconv>
#include <stdexcept>

#include "service_options.h"

namespace brivelstone::serve {

// Splits the text at its last colon, checks both halves and writes options only after every check,
// so a refused text leaves them unchanged. "[::1]:8080" gives host "::1" and port 8080.
void parse_listen_address(const std::string& text, ServiceOptions& options) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("give the address as HOST:PORT");
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw std::invalid_argument("an IPv6 address goes in brackets: [ADDRESS]:PORT");
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // Without this, "::1:80" would be split as host "::1" and port 80.
        throw std::invalid_argument("an IPv6 address goes in brackets: [ADDRESS]:PORT");
    }
    const std::string port_text = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit, so the end check refuses "80x". The range is
    // checked before the cast, which would turn 65536 into 0, any free port.
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        port > 65535)
        throw std::invalid_argument("the port is a number from 0 to 65535");
    options.host = host;
    options.port = static_cast<uint16_t>(port);
}

}  // namespace brivelstone::serve
