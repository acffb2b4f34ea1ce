// Streaming decoders for the Content-Transfer-Encoding values that older
// clients still send in form data ("base64" and "quoted-printable"); any other
// value (7bit, 8bit, binary, none) passes the bytes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kw::server::multipart {

class TransferDecoder {
public:
    enum class Kind { Identity, Base64, QuotedPrintable };

    // encoding: the header value, ASCII case ignored; surrounding blanks allowed.
    static Kind kindOf(std::string_view encoding);

    explicit TransferDecoder(Kind kind = Kind::Identity) : kind_(kind) {}
    bool identity() const noexcept { return kind_ == Kind::Identity; }

    // Decodes the next piece, appending the decoded bytes to out. Pieces may
    // split anywhere, also inside an escape or a base64 quantum.
    void decode(std::string_view in, std::string& out);
    // Flushes what a truncated escape left pending (kept literally).
    void finish(std::string& out);

private:
    void decodeBase64(std::string_view in, std::string& out);
    void decodeQuotedPrintable(std::string_view in, std::string& out);

    Kind kind_;
    unsigned acc_ = 0;  // base64 bits not yet written
    int bits_ = 0;
    bool padded_ = false;  // base64 "=" seen: the rest is ignored
    std::string pending_;  // quoted-printable: "=" and up to one more character
};

}  // namespace kw::server::multipart
