/*
 * Composes log lines as strings and leaves the writing to the caller. makeFileLogContext prepares
 * the two parts that come from the request, and the line functions set their tag, figures and
 * reason around them. The figure after the head is a size, a 0 when no file content is sent, or,
 * after a broken transfer, the number of missing bytes with a minus sign.
 */
#include "file_log.hpp"

namespace kw::server {

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

std::string num(std::uint64_t n) { return std::to_string(n); }

// Elapsed time of a transfer; 0 or less counts as 1 ms.
std::string transferFigures(std::uint64_t sent, std::int64_t elapsedMs) {
    // Keeps the division below defined when a transfer ends within one millisecond. The quotient
    // is a whole number: 5000 bytes over 3 ms give 1666.
    std::int64_t ms = elapsedMs <= 0 ? 1 : elapsedMs;
    return " bytes in " + std::to_string(ms) + " ms =" + std::to_string(sent / std::uint64_t(ms)) + " kbits";
}

}  // namespace

// Copies what it needs into its own strings, so the context can be kept after the request is gone.
FileLogContext makeFileLogContext(const HttpRequest& request, std::string_view clientAddress) {
    FileLogContext c;
    c.head = std::string(clientAddress) + " > " + std::string(request.headers.get("Host")) + " " +
             quoted(request.method + " " + request.target);
    c.tail = " REF " + quoted(request.headers.get("Referer")) + " AGENT " + quoted(request.headers.get("User-Agent"));
    return c;
}

std::string denyLine(const FileLogContext& c, std::string_view fullPath) {
    return "DENY " + c.head + " 0" + c.tail + " > Invalid FileName: " + quoted(fullPath) + ".";
}

std::string failLine(const FileLogContext& c, std::string_view lookedFor) {
    return "FAIL " + c.head + " 0" + c.tail + " > File not found: " + quoted(lookedFor) + ".";
}

std::string emptySendLine(const FileLogContext& c) { return "SEND " + c.head + " 0" + c.tail; }

std::string sendLine(const FileLogContext& c, std::uint64_t size, std::string_view contentType) {
    return "SEND " + c.head + " " + num(size) + c.tail + " TYPE " + quoted(contentType);
}

// The check passes the full file size here, not the length of the part; the part itself shows in
// contentRange, as in 1000 RANGE "bytes=0-99" (bytes 0-99/1000).
std::string partLine(const FileLogContext& c, std::uint64_t size, std::string_view range, std::string_view contentRange,
                     std::string_view contentType) {
    return "PART " + c.head + " " + num(size) + " RANGE " + quoted(range) + " (" + std::string(contentRange) + ")" +
           c.tail + " TYPE " + quoted(contentType);
}

std::string badHostLine(const FileLogContext& c, std::string_view host) {
    return "BAD! " + c.head + " 0" + c.tail + " > Invalid Host: " + quoted(host) + ".";
}

// Differs from the other lines in having neither a figure nor the tail with REF and AGENT.
std::string readErrorLine(const FileLogContext& c, std::string_view file) {
    return "CRC! " + c.head + " > Error reading File: " + quoted(file) + ".";
}

std::string bodyTooLargeLine(const FileLogContext& c, std::uint64_t bodyLength) {
    // The limit is written out in the text, so a change of kMaxAcceptBodySize needs a change here
    // too.
    return "BAD! " + c.head + " 0" + c.tail + " > Content size exceeds 128K limit (size=" + num(bodyLength) +
           " bytes).";
}

std::string receiveBreakLine(const FileLogContext& c, std::uint64_t received, std::uint64_t declared) {
    return "ERR! " + c.head + " 0" + c.tail + " > DISCONNECTED while receiving a Request (" + num(received) + " of " +
           num(declared) + " bytes received).";
}

// Needs sent <= due, since both are unsigned and a larger sent would wrap around. With 1000 due
// and 400 sent the line shows -600 after the head and 400 before "bytes in".
std::string rangeBreakLine(const FileLogContext& c, std::uint64_t sent, std::uint64_t due, std::int64_t elapsedMs) {
    return "BRK! " + c.head + " -" + num(due - sent) + c.tail + " " + num(sent) + transferFigures(sent, elapsedMs);
}

std::string sendBreakLine(const FileLogContext& c, std::uint64_t sent, std::uint64_t due, std::int64_t elapsedMs) {
    // Unlike the range form, this one shows both figures, such as 400/1000.
    return "ERR! " + c.head + " -" + num(due - sent) + c.tail + " " + num(sent) + "/" + num(due) +
           transferFigures(sent, elapsedMs);
}

}  // namespace kw::server
