/*
 * Receives the parser's part events, undoes the transfer encoding and appends the result to one
 * shared spool. A part is only an offset and a length into that spool, which works because parts
 * arrive one after another and only the last one grows.
 */
#include "kw/server/multipart/form_data.hpp"

namespace kw::server::multipart {

FormData::FormData(std::string boundary, std::size_t memoryLimit, std::filesystem::path tempDir)
    : spool_(memoryLimit, std::move(tempDir)), parser_(std::move(boundary), *this) {}

const FormPart* FormData::find(std::string_view name) const noexcept {
    for (const FormPart& p : parts_)
        if (p.name() == name) return &p;
    return nullptr;
}

void FormData::onPartBegin(const PartHeaders& headers) {
    FormPart part;
    part.headers = headers;
    part.offset = spool_.size();
    parts_.push_back(std::move(part));
    auto encoding = headers.find("Content-Transfer-Encoding");
    // A new decoder for the part keeps a half-read escape or leftover base64 bits of the previous
    // part out of this one.
    decoder_ = TransferDecoder(encoding ? TransferDecoder::kindOf(*encoding) : TransferDecoder::Kind::Identity);
}

void FormData::onPartData(std::string_view bytes) {
    if (decoder_.identity()) return store(bytes);
    decoded_.clear();
    decoder_.decode(bytes, decoded_);
    store(decoded_);
}

void FormData::onPartEnd() {
    decoded_.clear();
    decoder_.finish(decoded_);
    // Bytes still pending in the decoder belong to this part, so they are stored before another
    // part begins.
    store(decoded_);
}

void FormData::store(std::string_view decoded) {
    if (decoded.empty()) return;
    spool_.append(decoded);
    parts_.back().length += decoded.size();
}

}  // namespace kw::server::multipart
