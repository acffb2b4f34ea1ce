/*
 * Drives one HTTP request through libcurl's multi interface on the calling thread and returns the
 * status, the raw body and the content encoding. performTransfer creates the handles, configure
 * ties the request plan and the three callbacks to the easy handle, and a loop then alternates
 * between letting libcurl work and waiting for the socket. The callbacks run inside multi_perform
 * and share one TransferState with the loop: they record activity, collected bytes and a reason to
 * stop, and the loop turns these into time-outs. After the loop a stop reason is reported first,
 * and libcurl's own result code counts only when there is none.
 */
#include "functions/http/curl_transfer.hpp"

#include <algorithm>
#include <chrono>

#include "functions/http/curl_handles.hpp"
#include "kw/functions/support/conventions.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for socket activity: how soon a time-out, the deadline
// or a cancel is noticed when the peer is silent.
constexpr int kPollSliceMs = 50;

[[noreturn]] void failHttp(std::u16string_view detail) { raiseFunctionError(u"HTTP", detail); }

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Why the transfer loop stopped a transfer itself.
enum class Stop { None, Cancelled, ResponseTimeout, Deadline, TooLarge };

// What the callbacks share with the loop.
struct TransferState {
    TransferResult result;
    int64_t maxBody = 0;
    kw::script::RunScope* run = nullptr;
    // Set by a callback or by the loop. Any value but None hides libcurl's result code, which for
    // an aborted callback would name only the abort.
    Stop stop = Stop::None;
    Clock::time_point lastActivity = Clock::now();
    // True only while libcurl knows the upload size and has not sent it all. With an unknown size
    // the total is 0, so the response limit applies instead of the send limit.
    bool uploading = false;
    curl_off_t lastDown = 0, lastUp = 0;
};

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The result is a view into the argument. Header lines arrive with their line end, so " gzip\r\n"
// becomes "gzip".
std::string_view trimmedBytes(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The data is not zero-terminated, so the length comes from size * count. Returning any other
// number would make libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    std::string_view line(data, size * count);
    st.lastActivity = Clock::now();
    if (startsWithIgnoringCase(line, "HTTP/")) {
        st.result.contentEncoding.clear();  // a new response (after a redirect or a 100)
    } else if (startsWithIgnoringCase(line, "Content-Encoding:")) {
        // 17 is the length of "Content-Encoding:". Two such headers with gzip and br are stored as
        // "gzip,br".
        std::string_view value = trimmedBytes(line.substr(17));
        if (!st.result.contentEncoding.empty()) st.result.contentEncoding += ',';
        st.result.contentEncoding += value;
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    size_t n = size * count;
    st.lastActivity = Clock::now();
    // Checked before appending, so the stored body stays within the cap: with a cap of 10 and 8
    // bytes held, 2 more are accepted and 3 more stop the transfer.
    if (st.result.body.size() + n > static_cast<size_t>(st.maxBody)) {
        st.stop = Stop::TooLarge;
        return CURL_WRITEFUNC_ERROR;
    }
    st.result.body.append(data, n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t upTotal, curl_off_t up) {
    auto& st = *static_cast<TransferState*>(user);
    // libcurl also calls this when nothing has moved, so only a changed counter counts as
    // activity. Sent bytes have no callback of their own here and are noticed through this
    // comparison.
    if (down != st.lastDown || up != st.lastUp) st.lastActivity = Clock::now();
    st.lastDown = down;
    st.lastUp = up;
    st.uploading = upTotal > 0 && up < upTotal;
    if (st.run->cancelled()) {
        st.stop = Stop::Cancelled;
        return 1;
    }
    return 0;
}

bool isTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return true;
        default: return false;
    }
}

// The designed message of a failed transfer. libcurl reports a reset peer during
// an upload as a receive error, so what was sent (the request size) decides
// between the two transport messages, not the code alone.
std::u16string failureText(CURLcode code, bool requestSent, const char* errorBuffer) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR: return kConnectionFailedMessage;
        // No overall time-out is set in configure, so this code comes from connecting. After a
        // redirect the first request has already gone out, and the same code then gives the
        // receive message.
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return requestSent ? kReceiveFailedMessage : kConnectionFailedMessage;
        default:
            if (isTlsFailure(code)) return kConnectionFailedMessage;
            return kw::values::u16(errorBuffer[0] != 0 ? errorBuffer : curl().easy_strerror(code));
    }
}

// Bytes of the requests issued so far, added up over redirects. It stays 0 until something is
// sent, which is how the loop tells connecting from waiting for an answer.
curl_off_t requestSize(CURL* easy) {
    long size = 0;
    curl().easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &size);
    return size;
}

// libcurl keeps the pointers to the error buffer, the state, the header list, the MIME body and
// the POST body without copying them, so all of them must stay alive and unmoved until the easy
// handle is gone.
void configure(CURL* easy, const RequestPlan& plan, const TransferLimits& limits, TransferState& st,
               curl_slist* headers, curl_mime* mime, char* errorBuffer) {
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl().easy_setopt(easy, CURLOPT_URL, plan.url.c_str());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl().easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    // This sets the lowest version accepted; TLS 1.3 can still be negotiated.
    curl().easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.caBundle.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO, limits.caBundle.c_str());
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &st);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &st);
    // Progress calls are off by default. Without this onProgress would not run, and a long upload
    // would look idle.
    curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &st);
    // Tested before the verb because a multipart plan also carries "POST". GET needs no branch,
    // being libcurl's default.
    if (plan.multipart) {
        curl().easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    } else if (plan.verb == "POST") {
        // The explicit size lets the body hold zero bytes, and an empty body still goes out as a
        // POST of length 0.
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, plan.body.data());
    } else if (plan.verb == "DELETE") {
        curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
}

CurlMime makeMime(CURL* easy, const std::vector<FormPart>& parts) {
    CurlMime mime(curl().mime_init(easy));
    if (!mime) throw std::bad_alloc();
    for (const FormPart& part : parts) {
        curl_mimepart* p = curl().mime_addpart(mime.get());
        if (p == nullptr) throw std::bad_alloc();
        curl().mime_name(p, part.name.c_str());
        if (part.filePath.empty()) {
            curl().mime_data(p, part.value.data(), part.value.size());
        } else {
            // Only the path is handed over here; libcurl reads the file while sending. In
            // contrast, mime_data above copies the value at once.
            curl().mime_filedata(p, part.filePath.c_str());
            curl().mime_type(p, "multipart/form-data");
        }
    }
    return mime;
}

}  // namespace

TransferResult performTransfer(const RequestPlan& plan, const TransferLimits& limits, kw::script::RunScope& run) {
    // Declared so that the easy handle goes first: what it points to (state, error
    // buffer, header list, MIME body) outlives it.
    TransferState st;
    st.maxBody = limits.maxBodyBytes;
    st.run = &run;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlSlist headers = makeHeaderList(plan.headers);
    CurlMime mime;
    CurlMulti multi(curl().multi_init());
    CurlEasy easy(curl().easy_init());
    if (!easy || !multi) throw std::bad_alloc();
    if (plan.multipart) mime = makeMime(easy.get(), plan.parts);
    configure(easy.get(), plan, limits, st, headers.get(), mime.get(), errorBuffer);

    // Declared after easy and multi and so destroyed before them: libcurl wants an easy handle
    // taken out of its multi handle before either is cleaned up.
    CurlMultiMember member(multi.get(), easy.get());
    CURLM* m = multi.get();
    // multi_wakeup may be called from another thread and ends a multi_poll early, so a cancel need
    // not wait for the slice to pass.
    auto wake = run.onCancel([m] { curl().multi_wakeup(m); });
    bool requestSent = false;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl().multi_perform(m, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        // Tested before the stop reasons, so an answer completed in this round is kept even if the
        // deadline has just passed. A transfer aborted by a callback also ends here, with st.stop
        // already set.
        if (running == 0) {
            int queued = 0;
            CURLMsg* msg = curl().multi_info_read(m, &queued);
            code = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_OK;
            break;
        }
        if (st.stop != Stop::None) break;
        if (run.cancelled()) {
            st.stop = Stop::Cancelled;
            break;
        }
        // The idle clock restarts once the request starts going out, so time spent connecting is
        // not charged to the response limit. Until then only the connection time-out, the deadline
        // and a cancel apply.
        if (!requestSent && requestSize(easy.get()) > 0) {
            requestSent = true;
            st.lastActivity = Clock::now();
        }
        int64_t left = run.remainingMs();
        if (left == 0) {
            st.stop = Stop::Deadline;
            break;
        }
        int64_t wait = std::min<int64_t>(kPollSliceMs, left);
        if (requestSent) {
            int64_t idleLimit = st.uploading ? kSendTimeoutMs : limits.responseMs;
            int64_t idle = msSince(st.lastActivity);
            if (idle >= idleLimit) {
                st.stop = Stop::ResponseTimeout;
                break;
            }
            // Shortens the wait so the limit is not overshot: with a limit of 100 ms and 80 ms
            // idle, the wait is 20 ms instead of 50.
            wait = std::min(wait, idleLimit - idle);
        }
        curl().multi_poll(m, nullptr, 0, static_cast<int>(std::max<int64_t>(wait, 1)), nullptr);
    }
    // A quick exchange can send and finish within one multi_perform, before the loop has looked at
    // the request size, so it is asked once more.
    requestSent = requestSent || requestSize(easy.get()) > 0;

    switch (st.stop) {
        case Stop::Cancelled: run.check(); failHttp(kConnectionFailedMessage);  // not reached: the run is cancelled
        case Stop::ResponseTimeout: failHttp(kReceiveFailedMessage);
        case Stop::Deadline: failHttp(requestSent ? kReceiveFailedMessage : kConnectionFailedMessage);
        case Stop::TooLarge: failHttp(kTooLargePrefix + kw::values::intToText(limits.maxBodyBytes) + u" bytes");
        case Stop::None: break;
    }
    if (code != CURLE_OK) failHttp(failureText(code, requestSent, errorBuffer));
    curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &st.result.status);
    // The result is a member of a local, which a plain return would copy; the move avoids copying
    // the body.
    return std::move(st.result);
}

}  // namespace kw::functions::http
