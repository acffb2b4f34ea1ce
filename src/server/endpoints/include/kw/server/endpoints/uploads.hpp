// The four upload endpoints. Each takes the parsed form of the request (null
// when the body was not a well-formed multipart form) and changes the result
// record R as its variant prescribes:
//   upfile    {"Result":"Success","SourceFileName":..,"ObjectFileName":..} or {"Result":"Error"}
//   upfile2   R.result/R.msg, msg a record {SourceFileName, ObjectFileName}; into the upload folder
//   upcache   the same, into the cache folder
//   upfiles   the same, into the folder a virtual path (field fpath) maps to
// Only the file part named "fname" is saved, under its bare name, into a
// sub-folder named by today's date (upfiles: into the mapped folder itself).
//
// An upload needs the token: the form field "utt" must equal [Srv] utt. When no
// token is configured every upload is refused (with the same answers as a wrong
// token), so that an unconfigured server never lets the network write files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kw/server/multipart/form_data.hpp"
#include "kw/values/value.hpp"

namespace kw::server {

enum class UploadKind { UpFile, UpFile2, UpCache, UpFiles };

struct UploadSettings {
    std::filesystem::path root;             // server root
    std::u16string uploadLine;              // first [Upload] line, "/upload=.\upload"
    std::vector<std::u16string> hostLines;  // host list, for virtual folders
    std::u16string token;                   // [Srv] utt, read for this request
    std::string dateFolder;                 // "yyyyMMdd"
};

inline constexpr char16_t kUploadsDisabledNote[] = u"Uploads are disabled until [Srv] utt is set.";

void runUpload(UploadKind kind, const kw::server::multipart::FormData* form, const UploadSettings& settings,
               kw::values::Value& r);

}  // namespace kw::server
