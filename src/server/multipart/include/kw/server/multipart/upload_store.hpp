// Storing uploaded files. A client-sent file name is reduced to its bare name
// ("\" and "/" both separate folders, so a Windows path loses its folders too);
// names that could address anything but a plain entry of the target folder are
// refused. Files appear complete or not at all (the host layer's FileWriter:
// an unnamed temporary in the target folder, renamed over the final name at the end).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kw/server/multipart/form_data.hpp"

namespace kw::server::multipart {

// Longest bare name accepted, in bytes (the usual file-system limit).
inline constexpr std::size_t kMaxUploadName = 255;

// The part of sentName after its last "/" or "\"; nullopt when that is empty,
// "." or "..", longer than kMaxUploadName bytes, or when sentName holds a NUL.
std::optional<std::string> bareUploadName(std::string_view sentName);

// Writes the part's bytes to folder/bareName, replacing an existing file. The
// folder must exist. bareName must come from bareUploadName (checked again).
// Throws std::system_error (FileWriteError for the target, or the spool's error;
// std::invalid_argument for a bad name); on any failure nothing is left behind in
// the folder.
void saveUpload(const FormData& form, const FormPart& part, const std::filesystem::path& folder,
                std::string_view bareName);

}  // namespace kw::server::multipart
