/*
 * Handles the upload variants in one function: it checks the token and the file part, picks the
 * target folder, saves the file and then fills R. The folder on disk and the name reported to the
 * client are built separately, the first from the configured or mapped folder, the second from its
 * virtual name. R reports success only once saveInto has returned a name.
 */
#include "kw/server/endpoints/uploads.hpp"

#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/server/endpoints/result_record.hpp"
#include "kw/server/endpoints/service_texts.hpp"
#include "kw/server/multipart/upload_store.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace mp = kw::server::multipart;
using kw::values::FieldKey;
using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;
using kw::values::Value;

namespace {

// An absent form, an absent field and a file part all read as empty text, so a file part named
// "utt" does not count as a token.
std::u16string fieldText(const mp::FormData* form, std::string_view name) {
    if (!form) return {};
    const mp::FormPart* p = form->find(name);
    if (!p || p->isFile()) return {};
    return utf8ToUtf16(form->bytes(*p));
}

struct Saved {
    std::u16string sourceName;  // the name the client sent
    std::u16string bareName;
};

// Saves the fname part into folder; nullopt when the name is refused or the
// file cannot be written.
std::optional<Saved> saveInto(const mp::FormData& form, const mp::FormPart& part, const std::filesystem::path& folder,
                              bool createFolder) {
    Saved s;
    // Needs a part whose fileName is set; runUpload passes on only parts for which isFile() holds.
    s.sourceName = utf8ToUtf16(*part.headers.fileName);
    auto bare = mp::bareUploadName(*part.headers.fileName);
    if (!bare) return std::nullopt;
    s.bareName = utf8ToUtf16(*bare);
    // Failures to create the folder or to write the file both end as nullopt, so the caller has
    // one failure case to answer.
    try {
        if (createFolder) std::filesystem::create_directories(folder);
        mp::saveUpload(form, part, folder, *bare);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return s;
}

std::filesystem::path folderOf(const UploadSettings& st, std::u16string_view folderText) {
    return std::filesystem::path(utf16ToUtf8(getPath(st.root, folderText)));
}

Value nameRecord(const Saved& s, std::u16string objectName) {
    Value rec = Value::NewRecord();
    rec.mutRecord()->Put(FieldKey(u"SourceFileName"), Value::String(s.sourceName));
    rec.mutRecord()->Put(FieldKey(u"ObjectFileName"), Value::String(std::move(objectName)));
    return rec;
}

}  // namespace

void runUpload(UploadKind kind, const mp::FormData* form, const UploadSettings& st, Value& r) {
    std::u16string date = utf8ToUtf16(st.dateFolder);
    std::u16string fpath = fieldText(form, "fpath");
    bool ok = tokenMatches(fieldText(form, "utt"), st.token);
    // A missing or blank fpath is treated like a wrong token, so the folder lookup is not reached
    // and the client gets the same answer.
    if (kind == UploadKind::UpFiles && fpath.find_first_not_of(u" \t") == std::u16string::npos) ok = false;
    const mp::FormPart* file = form ? form->find("fname") : nullptr;
    // A plain text field named "fname" counts as no file at all.
    if (file && !file->isFile()) file = nullptr;

    if (kind == UploadKind::UpFile) {
        // This variant drops the record it was given, so "result" and "msg" disappear; the other
        // variants change the given record in place.
        r = Value::NewRecord();
        setResultText(r, u"Result", u"Success");
        std::optional<Saved> saved;
        if (file && ok) {
            auto folder = folderOf(st, lineValue(st.uploadLine)) / st.dateFolder;
            saved = saveInto(*form, *file, folder, true);
        }
        if (!saved) {
            setResultText(r, u"Result", u"Error");
            return;
        }
        setResultText(r, u"SourceFileName", saved->sourceName);
        // With the line name "/upload" and the file a.txt this reports "/upload/yyyyMMdd/a.txt",
        // the virtual name and not the place on disk.
        setResultText(r, u"ObjectFileName", lineName(st.uploadLine) + u"/" + date + u"/" + saved->bareName);
        return;
    }

    // Set before the checks so that each early return below leaves an error in R.
    setResultText(r, u"result", u"error");
    if (!file || !ok) {
        setResultText(r, u"msg", u"utt invalid or data anomalies");
        return;
    }
    std::optional<Saved> saved;
    std::u16string objectPrefix;
    if (kind == UploadKind::UpFiles) {
        std::u16string target = UrlToPath(st.root, st.hostLines, fpath);
        // An empty target means that fpath maps to no folder; saved then stays empty and ends in
        // the same answer as a failed write. The false keeps saveInto from creating the mapped
        // folder.
        if (!target.empty()) saved = saveInto(*form, *file, utf16ToUtf8(target), false);
        objectPrefix = fpath + u"/";
    } else {
        bool cache = kind == UploadKind::UpCache;
        auto folder = folderOf(st, cache ? std::u16string(u".\\cache") : lineValue(st.uploadLine)) / st.dateFolder;
        saved = saveInto(*form, *file, folder, true);
        objectPrefix = (cache ? std::u16string(u"/cache") : lineName(st.uploadLine)) + u"/" + date + u"/";
    }
    if (!saved) {
        setResultText(r, u"msg", kind == UploadKind::UpFiles ? u"data is abnormal" : u"data anomalies");
        return;
    }
    setResultText(r, u"result", u"success");
    // Replaces the text in msg by a record; with fpath "/docs" and a.txt, ObjectFileName is
    // "/docs/a.txt".
    setResultField(r, u"msg", nameRecord(*saved, objectPrefix + saved->bareName));
}

}  // namespace kw::server
