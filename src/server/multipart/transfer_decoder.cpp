/*
 * Undoes base64 or quoted-printable piece by piece, appending to the caller's string. What a piece
 * leaves unfinished waits in the object: up to 6 bits in acc_ for base64, up to two characters in
 * pending_ for quoted-printable. finish belongs after the last piece, and one decoder serves one
 * part because padded_ is never reset.
 */
#include "kw/server/multipart/transfer_decoder.hpp"

namespace kw::server::multipart {
namespace {

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only a is lower-cased, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

TransferDecoder::Kind TransferDecoder::kindOf(std::string_view e) {
    while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
    if (iequals(e, "base64")) return Kind::Base64;
    if (iequals(e, "quoted-printable")) return Kind::QuotedPrintable;
    return Kind::Identity;
}

void TransferDecoder::decode(std::string_view in, std::string& out) {
    switch (kind_) {
        case Kind::Identity: out.append(in); break;
        case Kind::Base64: decodeBase64(in, out); break;
        case Kind::QuotedPrintable: decodeQuotedPrintable(in, out); break;
    }
}

void TransferDecoder::finish(std::string& out) {
    // Only quoted-printable fills pending_. Base64 bits that do not make a full byte are dropped.
    out += pending_;
    pending_.clear();
}

// Characters outside the alphabet (line breaks, blanks) are skipped.
void TransferDecoder::decodeBase64(std::string_view in, std::string& out) {
    for (char c : in) {
        // Remembered across pieces, so base64 text in a later piece is ignored as well.
        if (padded_) return;
        if (c == '=') {
            padded_ = true;
            return;
        }
        int d = base64Digit(c);
        if (d < 0) continue;
        acc_ = (acc_ << 6) | unsigned(d);
        bits_ += 6;
        if (bits_ >= 8) {
            bits_ -= 8;
            // For "TQ==", T is 19 and Q is 16, giving 19 * 64 + 16 = 1232 in 12 bits. Shifting out
            // the low 4 bits leaves 77, the letter M.
            out += char((acc_ >> bits_) & 0xFF);
            // Keeps only the unwritten bits, so acc_ stays small however long the input is.
            acc_ &= (1u << bits_) - 1;
        }
    }
}

// "=XX" is one byte, "=" before a line break is a soft break, any other "=" stays.
void TransferDecoder::decodeQuotedPrintable(std::string_view in, std::string& out) {
    for (char c : in) {
        if (pending_.empty()) {
            // The "=" waits for what follows, possibly in the next piece: "=4" and then "1" still
            // give 4 * 16 + 1 = 65, the letter A.
            if (c == '=') pending_ = c;
            else out += c;
            continue;
        }
        pending_ += c;
        if (pending_.size() == 2) {
            if (pending_[1] == '\n') pending_.clear();  // "=\n"
            else if (pending_[1] == '\r') continue;     // maybe "=\r\n"
            else if (hexDigit(pending_[1]) < 0) {
                // The character after "=" is neither hex nor a line break, so both are kept as
                // they came.
                out += pending_;
                pending_.clear();
            }
            continue;
        }
        if (pending_[1] == '\r') {
            // "=", CR, LF is a soft break and leaves nothing; with another character after the CR
            // all three are kept.
            if (c != '\n') out += pending_;
        } else if (hexDigit(c) >= 0) {
            out += char(hexDigit(pending_[1]) * 16 + hexDigit(c));
        } else {
            // The second digit is not hex, so "=4z" comes out unchanged.
            out += pending_;
        }
        pending_.clear();
    }
}

}  // namespace kw::server::multipart
