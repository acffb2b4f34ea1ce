// The client address that the black list and the logs see.
//
// "X-Real-IP: " (this spelling, one blank) followed by a dotted IPv4 address in the
// request's header block is believed only when the socket's peer is a trusted
// proxy: a peer matching one of the [TrustedProxies] patterns, or, when there are
// none, a loopback address (127.0.0.0/8). Otherwise the peer address is used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

bool isLoopbackV4(std::string_view address);
bool peerIsTrusted(std::string_view peerAddress, const std::vector<std::u16string>& trustedProxies);
// The dotted address after "X-Real-IP: " in the header block, or empty text.
std::string realIpHeader(std::string_view headerBlock);
std::string clientAddress(std::string_view headerBlock, std::string_view peerAddress,
                          const std::vector<std::u16string>& trustedProxies);

}  // namespace kw::server
