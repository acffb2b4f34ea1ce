// Feeds arbitrary bodies to the streaming multipart parser. Input: the
// Content-Type value up to the first line feed, then the body; the first byte
// of the body picks the piece size. Checked:
//   - only MultipartError leaves the parser;
//   - the same body fed whole and in pieces gives the same parts and the same
//     verdict (pieces may split anywhere);
//   - no part's data holds a delimiter line;
//   - a body that parses, written out again from its parts, parses to the same
//     parts;
//   - the transfer decoders give the same bytes whole and in pieces;
//   - a form collected from a body that parses (spilled to a temporary file in
//     the working directory early) holds each part's decoded bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kw/fuzz/require.hpp"
#include "kw/server/multipart/form_data.hpp"
#include "kw/server/multipart/parser.hpp"
#include "kw/server/multipart/transfer_decoder.hpp"

namespace {

using kw::fuzz::require;

using namespace kw::server::multipart;

// Whether data holds a delimiter line: the delimiter followed by "--", or by
// blanks and CRLF, or by blanks up to the end of the data (the delimiter that
// ends the part begins with CRLF).
bool holdsDelimiterLine(std::string_view data, std::string_view delimiter) {
    for (std::size_t at = data.find(delimiter); at != std::string_view::npos; at = data.find(delimiter, at + 1)) {
        std::string_view tail = data.substr(at + delimiter.size());
        if (tail.starts_with("--")) return true;
        while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
        if (tail.empty() || tail.starts_with("\r\n")) return true;
    }
    return false;
}

struct Part {
    PartHeaders headers;
    std::string data;
    bool ended = false;
};

bool operator==(const Part& a, const Part& b) {
    return a.headers.fields == b.headers.fields && a.headers.name == b.headers.name &&
           a.headers.fileName == b.headers.fileName && a.headers.contentType == b.headers.contentType &&
           a.data == b.data && a.ended == b.ended;
}

class Recorder final : public PartSink {
public:
    std::vector<Part> parts;
    void onPartBegin(const PartHeaders& headers) override {
        require(parts.empty() || parts.back().ended, "a part began inside another");
        parts.push_back({headers, {}, false});
    }
    void onPartData(std::string_view bytes) override {
        require(!parts.empty() && !parts.back().ended, "data outside a part");
        parts.back().data.append(bytes);
    }
    void onPartEnd() override {
        require(!parts.empty() && !parts.back().ended, "a part ended twice");
        parts.back().ended = true;
    }
};

struct Outcome {
    std::vector<Part> parts;
    bool complete = false;
    bool refused = false;
};

Outcome parse(const std::string& boundary, std::string_view body, std::size_t piece) {
    Outcome out;
    Recorder sink;
    MultipartParser parser(boundary, sink, ParserLimits{2000, 50});
    try {
        for (std::size_t at = 0; at < body.size(); at += piece) parser.feed(body.substr(at, piece));
        parser.finish();
        out.complete = parser.complete();
        require(out.complete, "finish() accepted an unfinished body");
    } catch (const MultipartError&) {
        out.refused = true;
    }
    out.parts = std::move(sink.parts);
    return out;
}

std::string writeOut(const std::string& boundary, const std::vector<Part>& parts) {
    std::string body;
    for (const Part& p : parts) {
        body += "--" + boundary + "\r\n";
        for (const auto& [name, value] : p.headers.fields) body += name + ": " + value + "\r\n";
        body += "\r\n" + p.data + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string decode(TransferDecoder::Kind kind, std::string_view in, std::size_t piece) {
    TransferDecoder decoder(kind);
    std::string out;
    for (std::size_t at = 0; at < in.size(); at += piece) decoder.decode(in.substr(at, piece), out);
    decoder.finish(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t eol = input.find('\n');
    if (eol == std::string_view::npos || eol + 1 >= input.size()) return 0;
    std::string_view contentType = input.substr(0, eol);
    std::size_t piece = std::size_t(std::uint8_t(input[eol + 1]) % 32) + 1;
    std::string_view body = input.substr(eol + 2);

    (void)headerParameters(contentType);
    std::string boundary;
    if (auto b = formDataBoundary(contentType)) {
        boundary = *b;
    } else {
        boundary = std::string(contentType);
        try {
            Recorder sink;
            MultipartParser probe(boundary, sink);
        } catch (const MultipartError&) {
            return 0;  // no usable boundary
        }
    }

    Outcome whole = parse(boundary, body, body.size() + 1);
    Outcome pieces = parse(boundary, body, piece);
    require(whole.complete == pieces.complete && whole.refused == pieces.refused,
            "the verdict depends on how the body was cut");
    require(whole.parts == pieces.parts, "the parts depend on how the body was cut");

    const std::string delimiter = "\r\n--" + boundary;
    for (const Part& p : whole.parts) {
        require(!holdsDelimiterLine(p.data, delimiter), "part data holds a delimiter line");
        TransferDecoder::Kind kind = TransferDecoder::kindOf(p.headers.find("Content-Transfer-Encoding").value_or(""));
        require(decode(kind, p.data, p.data.size() + 1) == decode(kind, p.data, piece),
                "decoded bytes depend on how the data was cut");
    }
    if (whole.complete) {
        // The collected form, spilled to a temporary file early: its parts hold the
        // decoded bytes of the parts the parser found.
        FormData form(boundary, piece * 8, ".");
        for (std::size_t at = 0; at < body.size(); at += piece) form.feed(body.substr(at, piece));
        form.finish();
        require(form.parts().size() == whole.parts.size(), "the form holds other parts than the parser found");
        for (std::size_t i = 0; i < whole.parts.size(); ++i) {
            const Part& p = whole.parts[i];
            TransferDecoder::Kind kind =
                TransferDecoder::kindOf(p.headers.find("Content-Transfer-Encoding").value_or(""));
            require(form.bytes(form.parts()[i]) == decode(kind, p.data, p.data.size() + 1),
                    "the form holds other bytes than the part decodes to");
        }
        Outcome again = parse(boundary, writeOut(boundary, whole.parts), piece);
        require(again.complete, "a body written from parsed parts does not parse");
        require(again.parts == whole.parts, "a body written from parsed parts parses differently");
    }
    return 0;
}
