// One HTTP exchange over libcurl, bounded by the call's time-outs, the response
// size cap and the run's cancel flag and deadline.
//
// Settings of every transfer: connection time-out 3000 ms; TLS 1.2 or 1.3, the
// peer's certificate and host name always checked (against caBundle, or the
// system's store); redirects followed, at most 5, over http and https only; a
// cookie engine of the transfer's own; no signals.
//
// Time-outs: after the connection is made, the transfer fails when nothing
// arrives for responseMs while the request is complete (sendMs while it is still
// going out).
//
// Failures raise one of the designed messages:
//   "ES:HTTP:Connection failed!"      nothing could be sent: name resolution,
//                                     connection refused or timed out, TLS, sending
//   "ES:HTTP:Receive failed,please extend the receive timeout!"
//                                     the request went out but the answer did not
//                                     come in: time-out, connection lost, cut short
//   "ES:HTTP:" + libcurl's text       any other failure (bad URL, too many redirects,
//                                     a file part that cannot be read)
//   "ES:HTTP:" + kTooLargePrefix ...  the body passed maxBodyBytes
// and a cancelled run raises the run's cancel error; kw::server::LibraryUnavailable
// when libcurl cannot be loaded (curl_library.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "functions/http/http_request.hpp"

namespace kw::script {
class RunScope;
}

namespace kw::functions::http {

inline constexpr long kConnectTimeoutMs = 3000;
inline constexpr int64_t kSendTimeoutMs = 60000;
inline constexpr int64_t kMinResponseTimeoutMs = 100;
inline constexpr long kMaxRedirects = 5;

inline constexpr char16_t kConnectionFailedMessage[] = u"Connection failed!";
inline constexpr char16_t kReceiveFailedMessage[] = u"Receive failed,please extend the receive timeout!";
inline constexpr char16_t kTooLargePrefix[] = u"The response is larger than the limit of ";

struct TransferLimits {
    int64_t responseMs = kMinResponseTimeoutMs;
    int64_t maxBodyBytes = 0;
    std::string caBundle;  // empty: the system's store
};

struct TransferResult {
    long status = 0;
    std::string body;             // as received (not decoded)
    std::string contentEncoding;  // Content-Encoding of the last response, headers joined by ","
};

TransferResult performTransfer(const RequestPlan& plan, const TransferLimits& limits, kw::script::RunScope& run);

}  // namespace kw::functions::http
