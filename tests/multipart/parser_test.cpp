/*
 * Checks the multipart reader from the outside in: the Content-Type header, then the parameters of
 * a part header, then whole bodies, then the transfer encodings. Body tests construct a FormData
 * with the bare boundary, feed it text and call finish() before looking at parts(). Refusals are
 * expected as MultipartError, while formDataBoundary answers std::nullopt instead. Tables carry
 * the input in the failure message, so a broken row can be told from its neighbours.
 */
#include <gtest/gtest.h>

#include "kw/server/multipart/form_data.hpp"
#include "kw/server/multipart/transfer_decoder.hpp"

namespace mp = kw::server::multipart;

namespace {

TEST(FormDataBoundary, ReadsTheBoundaryParameter) {
    struct Row {
        const char* contentType;
        std::optional<std::string> want;
    };
    // The type and the parameter name match in either case, and quotes allow a space or semicolon
    // inside the boundary. An empty boundary counts as none, quoted or not.
    const Row rows[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x-y", "x-y"},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=0123456789012345678901234567890123456789012345678901234567890123456789X",
         std::nullopt},  // 71 characters
    };
    for (const Row& r : rows) EXPECT_EQ(mp::formDataBoundary(r.contentType), r.want) << r.contentType;
}

TEST(HeaderParameters, UnquotesAndKeepsBackslashes) {
    auto p = mp::headerParameters(R"(form-data; NAME="f\"1"; filename="C:\dir\x.txt" ; size=12)");
    // The leading value takes entry 0, so three parameters make four entries. Names come back in
    // lower case. A backslash is dropped only before the quote here: \" becomes a quote, while
    // C:\dir\x.txt keeps its own.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].second, "form-data");
    EXPECT_EQ(p[1], (std::pair<std::string, std::string>{"name", "f\"1"}));
    EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"filename", R"(C:\dir\x.txt)"}));
    EXPECT_EQ(p[3], (std::pair<std::string, std::string>{"size", "12"}));
}

// Parts that a lenient parser might accept but that are not form data.
TEST(MultipartParser, RefusesPartsThatAreNotFormData) {
    const char* bodies[] = {
        "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--",                     // no disposition
        "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--",  // wrong type
        "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--",               // no name
        "--b\r\nContent-Disposition: form-data; name=a\n\r\nx\r\n--b--",         // bare LF
        "--b\r\n Content-Disposition: form-data; name=a\r\n\r\nx\r\n--b--",      // folded line
        "--b\r\nContent-Disposition: form-data; name=a\x01\r\n\r\nx\r\n--b--",   // control char
        "preamble\r\n--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--b--",
    };
    for (const char* body : bodies) {
        mp::FormData form("b");
        // Feeding and finishing share the block because either may be the call that throws.
        EXPECT_THROW(
            {
                form.feed(body);
                form.finish();
            },
            mp::MultipartError)
            << body;
    }
}

TEST(MultipartParser, AcceptsPaddingAfterDelimiters) {
    mp::FormData form("b");
    form.feed(
        "--b \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\t\r\n"
        "Content-Disposition: form-data; name=b\r\n\r\n\r\n--b-- epilogue");
    form.finish();
    ASSERT_EQ(form.parts().size(), 2u);
    EXPECT_EQ(form.bytes(form.parts()[0]), "1");
    EXPECT_EQ(form.bytes(form.parts()[1]), "");
}

TEST(MultipartParser, HeaderBlockIsBounded) {
    mp::FormData form("b");
    // The X header never ends, so the limit must act while the block is still open, not at its
    // blank line.
    std::string big = "--b\r\nContent-Disposition: form-data; name=a\r\nX: " + std::string(20000, 'v');
    EXPECT_THROW(form.feed(big), mp::MultipartError);
    EXPECT_THROW(form.feed("more"), mp::MultipartError);  // stays refused
}

TEST(MultipartParser, RejectsBadBoundaries) {
    EXPECT_THROW(mp::FormData(""), mp::MultipartError);
    EXPECT_THROW(mp::FormData("a\r\nb"), mp::MultipartError);
    EXPECT_THROW(mp::FormData(std::string(71, 'x')), mp::MultipartError);
}

TEST(TransferDecoder, DecodesAtEverySplit) {
    struct Row {
        const char* encoding;
        std::string in;
        std::string want;
    };
    // The quoted-printable rows fix the odd cases: "=" before CRLF or a bare LF joins lines, but
    // before a lone CR it stays, as does the invalid =XY.
    const Row rows[] = {
        {"base64", "VGVzdCAx\r\nMjM=\r\n", "Test 123"},
        {"BASE64", "AP8=", std::string("\0\xff", 2)},
        {"quoted-printable", "foo=3Dbar=\r\nbaz=0A=XY=", "foo=barbaz\n=XY="},
        {"quoted-printable", "a=\nb=\rc", "ab=\rc"},
        {" 8bit ", "=3D", "=3D"},
    };
    for (const Row& r : rows) {
        // Cutting at each position, both ends included, makes the decoder carry an unfinished
        // group such as "=3" into the next call. finish() settles what is still pending, such as
        // the final "=" of the third row.
        for (std::size_t split = 0; split <= r.in.size(); ++split) {
            mp::TransferDecoder d(mp::TransferDecoder::kindOf(r.encoding));
            std::string out;
            d.decode(std::string_view(r.in).substr(0, split), out);
            d.decode(std::string_view(r.in).substr(split), out);
            d.finish(out);
            EXPECT_EQ(out, r.want) << r.encoding << " split " << split;
        }
    }
}

}  // namespace
