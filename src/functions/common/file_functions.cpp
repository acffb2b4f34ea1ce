// Files and folders under the host folders: GetFileList, GetDirList, GetDirFile,
// MakeDir, RemoveDir, DeleteFile, CopyFile, FileExists, DirectoryExists, FileSize,
// FileDateTime, DirDateTime, FormatCapacity and UnZip. Every script path goes
// through the path mapping first; a path that maps to nothing is never touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "file_io.hpp"
#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/common/unzip.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/host/capacity_text.hpp"
#include "kw/host/file_search.hpp"
#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "local_time.hpp"

namespace kw::functions {
namespace {

namespace fs = std::filesystem;

// The mapped disk path of the whole-argument text, or empty.
std::u16string mappedArgument(const Call& call) {
    // Callers take an empty result as a reason to return without setting anything, which leaves
    // the preset named in the table as the answer.
    std::u16string text = call.wholeText();
    if (text.empty()) return {};
    return mapScriptPath(text);
}

// The error_code form keeps a missing or unreadable path from throwing; it just counts as not a
// file. Symbolic links are followed, so a link to a regular file passes.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}
// Works like isFile, so a link to a folder counts as a folder.
bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void fileExists(Call& call) {
    std::u16string m = mappedArgument(call);
    if (!m.empty()) call.setBoolean(isFile(diskPath(m)));
}

void directoryExists(Call& call) {
    std::u16string m = mappedArgument(call);
    if (!m.empty()) call.setBoolean(isFolder(diskPath(folderForm(m))));
}

void fileSize(Call& call) {
    std::u16string m = mappedArgument(call);
    if (m.empty()) return;
    fs::path p = diskPath(m);
    // A missing file or a folder keeps the preset, presetMinusOne, and the failures below set -1
    // themselves.
    if (!isFile(p)) return;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return call.setLargeInt(-1);
    // The size is taken from the open descriptor, so it belongs to the file that was opened even
    // if the path is replaced meanwhile.
    struct stat st {};
    int rc = ::fstat(fd, &st);
    ::close(fd);
    call.setLargeInt(rc == 0 ? int64_t(st.st_size) : -1);
}

// The file's last modification as a local date-time in whole, even seconds.
void fileDateTime(Call& call) {
    std::u16string m = mappedArgument(call);
    if (m.empty()) return;
    fs::path p = diskPath(m);
    // A path that is no regular file keeps the zero date-time preset, whereas a file that exists
    // but cannot be opened or queried gives -1. Scripts can tell the two apart.
    if (!isFile(p)) return;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    double when = 0;
    // The order matters: st holds a real time only when ok is true, so the conversion comes
    // second.
    if (!ok || !unixSecondsToLocal(int64_t(st.st_mtime), when)) return call.setDateTime(-1);
    // Even seconds: the packed file-system date-time has two-second steps.
    double seconds = std::floor(when * 86400.0 + 0.5);
    // The value counts days, so it was first rounded to whole seconds to remove floating-point
    // error. Taking off the remainder then turns 22:29:31 into 22:29:30.
    seconds -= std::fmod(seconds, 2.0);
    call.setDateTime(seconds / 86400.0);
}

// The folder's creation time (its last change where the file system keeps no
// creation time), as a local date-time without milliseconds.
void dirDateTime(Call& call) {
    std::u16string m = mappedArgument(call);
    if (m.empty()) return;
    fs::path p = diskPath(folderForm(m));
    if (!isFolder(p)) return;
    // statx is used because plain stat reports no creation time.
    struct statx sx {};
    int64_t seconds = 0;
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        // statx can succeed without delivering a creation time, so the returned mask has to be
        // checked before stx_btime is read.
        seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    } else {
        return;
    }
    double when = 0;
    // If the conversion fails, the zero date-time preset stays.
    if (unixSecondsToLocal(seconds, when)) call.setDateTime(when);
}

void makeDir(Call& call) {
    std::u16string m = mappedArgument(call);
    if (m.empty()) return;
    fs::path p = diskPath(folderForm(m));
    // A folder that already exists leaves the preset, so MakeDir answers false for it.
    if (isFolder(p)) return;
    // mkdir makes just the last level, so a missing parent folder gives false. The process umask
    // reduces the 0777 permissions.
    call.setBoolean(::mkdir(p.c_str(), 0777) == 0);
}

void removeDir(Call& call) {
    std::u16string m = mappedArgument(call);
    if (m.empty()) return;
    fs::path p = diskPath(folderForm(m));
    if (!isFolder(p)) return;
    // rmdir removes empty folders alone; one that still has entries stays and the answer is false.
    call.setBoolean(::rmdir(p.c_str()) == 0);
}

void deleteFile(Call& call) {
    std::u16string m = mappedArgument(call);
    if (m.empty()) return;
    fs::path p = diskPath(m);
    if (!isFile(p)) return;
    // For a symbolic link to a file, unlink removes the link and leaves the file it points to.
    call.setBoolean(::unlink(p.c_str()) == 0);
}

void copyFile(Call& call) {
    const kw::values::TKwArray* params = call.paramsArray();
    // Anything but a parameter array of exactly two entries keeps the false preset.
    if (!params || params->Count() != 2) return;
    std::u16string from = mapScriptPath(params->Get(0).GetText());
    std::u16string to = mapScriptPath(params->Get(1).GetText());
    if (from.empty() || to.empty()) return;
    fs::path source = diskPath(from);
    // The source is checked here; conditions on the target, such as not being the source itself,
    // are left to copyWholeFile.
    if (!isFile(source)) return;
    call.setBoolean(copyWholeFile(source, diskPath(to)));
}

void formatCapacity(Call& call) {
    const kw::values::TKwArray* params = call.paramsArray();
    // Either the array or its first entry may be absent; both cases end with the zero text preset.
    const kw::values::Value* first = params ? params->GetObject(0) : nullptr;
    if (!first) return;
    int64_t n = first->GetLargeInt();
    // Negative numbers bypass the capacity text: -5 becomes "-5 B".
    if (n < 0) return call.setText(kw::values::intToText(n) + u" B");
    call.setText(kw::server::fGetCapacity(n));
}

// ---- listings ----------------------------------------------------------------

bool listingCheck(const Call& call) { return call.count() == 0 || call.is(0, kText); }

// AllFiles is handed to SearchFileExt, while the other two read the entries of a single folder
// level.
enum class Listing { AllFiles, DirectFiles, DirectFolders };

// The folder a listing searches (ending in "/") and the script prefix its
// entries get (starting and ending in "/").
void listingFolders(const Call& call, std::u16string& folder, std::u16string& prefix) {
    std::u16string p = call.wholeText();
    if (p.empty()) p = u"/";
    // The prefix is built from the script path, not the disk path, so results read as the caller
    // wrote them: "up" gives "/up/".
    prefix = p;
    if (prefix.front() != u'/') prefix.insert(prefix.begin(), u'/');
    if (prefix.back() != u'/') prefix.push_back(u'/');
    std::u16string mapped = mapScriptPath(p);
    if (!mapped.empty()) {
        // The single trailing slash matters, because list appends names directly and scriptPathOf
        // replaces the folder including its slash.
        folder = folderForm(mapped);
    } else {
        auto state = kw::server::serverState();
        const auto& hosts = state->config.hosts;
        // front() must not be called on an empty list, so without configured hosts the default
        // host line is used.
        std::u16string first = hosts.empty() ? std::u16string(kw::server::kDefaultHostLine) : hosts.front();
        folder = kw::server::getPath(state->root, kw::server::lineValue(first));
    }
}

// Disk path below folder -> script path below prefix.
std::u16string scriptPathOf(const std::u16string& disk, const std::u16string& folder, const std::u16string& prefix) {
    std::u16string out;
    size_t at = 0;
    while (true) {
        // With folder "/data/www/" and prefix "/up/", "/data/www/a.txt" becomes "/up/a.txt". The
        // folder must not be empty, as find would then match at the same position forever.
        size_t hit = disk.find(folder, at);
        if (hit == std::u16string::npos) break;
        out.append(disk, at, hit - at);
        out += prefix;
        at = hit + folder.size();
    }
    out.append(disk, at, std::u16string::npos);
    for (char16_t& c : out)
        if (c == u'\\') c = u'/';
    return out;
}

// Gathers full disk paths first and converts them to script paths in a second step, so both ways
// of searching share the same conversion and result record.
void list(Call& call, Listing what) {
    std::u16string folder, prefix;
    listingFolders(call, folder, prefix);
    std::vector<std::u16string> found;
    if (what == Listing::AllFiles) {
        kw::server::SearchFileExt(folder, u"*", found);
    } else {
        std::error_code ec;
        // The error_code forms of the constructor and increment keep file-system errors from
        // throwing. A folder that cannot be opened gives an empty list, and a failed step ends the
        // loop with what was found so far.
        for (fs::directory_iterator it(diskPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
            bool dir = it->is_directory(ec);
            // An entry whose type cannot be read is left out, and the listing goes on with the
            // next one.
            if (ec) {
                ec.clear();
                continue;
            }
            // Sockets, devices and other special entries are neither folders nor regular files, so
            // neither listing shows them.
            bool wanted = what == Listing::DirectFolders ? dir : (!dir && it->is_regular_file(ec));
            // The folder is put in front of the name because scriptPathOf looks for it there to
            // swap in the prefix.
            if (wanted) found.push_back(folder + kw::values::utf8ToUtf16(it->path().filename().string()));
        }
    }
    std::vector<std::u16string> items;
    items.reserve(found.size());
    for (const auto& disk : found) items.push_back(scriptPathOf(disk, folder, prefix));
    call.set(listRecord(std::move(items)));
}

void getFileList(Call& call) { list(call, Listing::AllFiles); }
void getDirFile(Call& call) { list(call, Listing::DirectFiles); }
void getDirList(Call& call) { list(call, Listing::DirectFolders); }

// ---- UnZip -------------------------------------------------------------------

void unzip(Call& call) {
    std::u16string fileArg = call.text(0);
    std::u16string pathArg = call.text(1);
    std::u16string zipMapped = mapScriptPath(fileArg);
    // The steps after each check use the value just tested, so they count on fail leaving the
    // handler.
    if (zipMapped.empty()) call.fail(u"Undefined zip file name!");
    fs::path archive = diskPath(zipMapped);
    if (!isFile(archive)) call.fail(u"No zip file found " + fileArg);
    if (!isZipArchive(archive)) call.fail(u"Invalid zip file" + fileArg);
    std::u16string destMapped = mapScriptPath(pathArg);
    if (destMapped.empty()) call.fail(u"Undefined decompression path!");
    fs::path dest = diskPath(folderForm(destMapped));
    // The target folder has to exist already; it is not created here.
    if (!isFolder(dest)) call.fail(u"The decompression path is invalid " + pathArg);
    UnzipCounts counts;
    // An archive can pass isZipArchive and still prove invalid while being extracted, so that case
    // is reported with the same message. Other exceptions pass through.
    try {
        counts = extractZip(archive, dest);
    } catch (const InvalidZipArchive&) {
        call.fail(u"Invalid zip file" + fileArg);
    }
    // entries includes the folders, so files are the difference: 10 entries with 3 folders are
    // reported as 3 directories and 7 files.
    std::u16string msg = fileArg + u" Extract to " + pathArg + u",contain " + kw::values::intToText(counts.folders) +
                         u" directories " + kw::values::intToText(counts.entries - counts.folders) + u" files.";
    call.setText(u"{\"result\":\"success\",\"msg\":\"" + msg + u"\"}");
}

// The presets are part of the behaviour: many handlers return early without a result and rely on
// them. A changed preset therefore changes what scripts see for unmapped or missing paths.
constexpr FunctionSpec kTable[] = {
    {.name = u"GetFileList",
     .check = listingCheck,
     .signature = u"getfilelist(path)",
     .example = u"getfilelist('/')",
     .handler = getFileList,
     .preset = presetEmptyList},
    {.name = u"GetDirList",
     .check = listingCheck,
     .signature = u"getdirlist(path)",
     .example = u"getdirlist('/')",
     .handler = getDirList,
     .preset = presetEmptyList},
    {.name = u"GetDirFile",
     .check = listingCheck,
     .signature = u"getdirfile(path)",
     .example = u"getdirfile('/')",
     .handler = getDirFile,
     .preset = presetEmptyList},
    {.name = u"MakeDir", .style = ArgStyle::WholeText, .handler = makeDir, .preset = presetFalse},
    {.name = u"RemoveDir", .style = ArgStyle::WholeText, .handler = removeDir, .preset = presetFalse},
    {.name = u"DeleteFile", .style = ArgStyle::WholeText, .handler = deleteFile, .preset = presetFalse},
    {.name = u"CopyFile", .style = ArgStyle::ParamsArray, .handler = copyFile, .preset = presetFalse},
    {.name = u"FileExists", .style = ArgStyle::WholeText, .handler = fileExists, .preset = presetFalse},
    {.name = u"DirectoryExists", .style = ArgStyle::WholeText, .handler = directoryExists, .preset = presetFalse},
    {.name = u"FileSize", .style = ArgStyle::WholeText, .handler = fileSize, .preset = presetMinusOne},
    {.name = u"FileDateTime", .style = ArgStyle::WholeText, .handler = fileDateTime, .preset = presetZeroDateTime},
    {.name = u"DirDateTime", .style = ArgStyle::WholeText, .handler = dirDateTime, .preset = presetZeroDateTime},
    {.name = u"FormatCapacity",
     .style = ArgStyle::ParamsArray,
     .failure = FailureStyle::Absorbed,
     .handler = formatCapacity,
     .preset = presetZeroText,
     .fallback = presetZeroText},
    {.name = u"UnZip",
     .arity = exactly(2),
     .checks = {kText, kText},
     .signature = u"unzip(filename,path)",
     .example = u"unzip('/up/abc.zip','/up')",
     .handler = unzip},
};

}  // namespace

std::span<const FunctionSpec> fileFunctions() { return kTable; }

}  // namespace kw::functions
