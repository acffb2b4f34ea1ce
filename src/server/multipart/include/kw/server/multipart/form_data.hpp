// The parts of one multipart/form-data body, collected while it streams in.
// Part bytes go to one FormSpool, so memory stays bounded however large the
// body is. A part's Content-Transfer-Encoding (base64, quoted-printable) is
// undone on the way in, so the spool holds the decoded bytes. Typical use:
//
//   FormData form(boundary);
//   form.feed(piece); ...  form.finish();   // MultipartError when malformed
//   if (auto* f = form.find("fname")) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kw/server/multipart/form_spool.hpp"
#include "kw/server/multipart/parser.hpp"
#include "kw/server/multipart/transfer_decoder.hpp"

namespace kw::server::multipart {

struct FormPart {
    PartHeaders headers;
    std::uint64_t offset = 0;  // where the part's bytes start in the spool
    std::uint64_t length = 0;

    const std::string& name() const noexcept { return headers.name; }
    bool isFile() const noexcept { return headers.fileName.has_value(); }
};

class FormData : private PartSink {
public:
    explicit FormData(std::string boundary, std::size_t memoryLimit = kFormPostCacheSize,
                      std::filesystem::path tempDir = {});

    void feed(std::string_view bytes) { parser_.feed(bytes); }
    void finish() { parser_.finish(); }
    bool complete() const noexcept { return parser_.complete(); }

    const std::vector<FormPart>& parts() const noexcept { return parts_; }
    // The first part with that name (exact comparison, as names are sent), or nullptr.
    const FormPart* find(std::string_view name) const noexcept;
    // The part's bytes (read from the temporary file when the form was spilled).
    std::string bytes(const FormPart& part) const { return spool_.read(part.offset, part.length); }
    const FormSpool& spool() const noexcept { return spool_; }

private:
    void onPartBegin(const PartHeaders& headers) override;
    void onPartData(std::string_view bytes) override;
    void onPartEnd() override;
    void store(std::string_view decoded);

    FormSpool spool_;
    std::vector<FormPart> parts_;
    TransferDecoder decoder_;
    std::string decoded_;     // reused buffer for decoded bytes
    MultipartParser parser_;  // last: it refers to this object as its sink
};

}  // namespace kw::server::multipart
