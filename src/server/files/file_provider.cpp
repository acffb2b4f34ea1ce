/*
 * Maps request paths to files below configured folders and prepares the whole answer during check.
 * Configure and the Add methods fill the settings and lists; check then finds the root folder for
 * the path, has resolveFile look for the file, builds status and headers, and hands the result to
 * a FileExchange. That object delivers the prepared response and logs a transfer that ends early.
 * Names in the host and type lists are stored in upper case, so lookups must convert their key the
 * same way.
 */
#include "kw/server/files/file_provider.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "byte_range.hpp"
#include "file_log.hpp"
#include "file_resolver.hpp"
#include "kw/server/http/http_message.hpp"
#include "text_util.hpp"

namespace kw::server {

namespace {

// A steady clock, so that setting the system time does not disturb elapsed times; a single value
// has no meaning by itself.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The provider's own answers (400, 403, 404) are plain text, and say so.
HttpResponse statusText(int status, const char* reason) {
    HttpResponse r = HttpResponse::text(status, reason, "Status " + std::to_string(status) + ": " + reason);
    r.headers.add("Content-Type", "text/plain; charset=utf-8");
    return r;
}

// One exchange taken by the file provider. The response is decided in the
// check; what remains is the body limit and the log line of an early end.
class FileExchange : public RequestHandler {
public:
    FileExchange(std::shared_ptr<const TFile_Provider> provider, HttpResponse response, FileLogContext log)
        : provider_(std::move(provider)),
          response_(std::move(response)),
          log_(std::move(log)),
          startMs_(provider_->Settings().log ? nowMs() : 0) {}

    std::uint64_t maxBodySize() const override { return FileProviderSettings::kMaxAcceptBodySize; }

    void bodyTooLarge(const HttpRequest& request, HttpResponse& response) override {
        // When no length was declared, the smallest length above the limit is logged.
        std::uint64_t length = request.contentLength.value_or(FileProviderSettings::kMaxAcceptBodySize + 1);
        write(bodyTooLargeLine(log_, length));
        response = statusText(400, "Bad Request");
        answeredTooLarge_ = true;
    }

    // Moves the prepared response out, so it can be delivered once.
    void respond(HttpRequest&, HttpResponse& response) override { response = std::move(response_); }

    // Writes at most one line, testing the causes in order: a refused body is already logged, then
    // comes a request that broke off, then a failed file read, then an answer that was cut short.
    // A complete exchange adds nothing, because check has already logged it.
    void finished(const HttpRequest&, const HttpResponse& response, const ExchangeOutcome& o) override {
        if (answeredTooLarge_) return;
        if (!o.requestComplete && o.bodyReceived < o.bodyDeclared) {
            write(receiveBreakLine(log_, o.bodyReceived, o.bodyDeclared));
            return;
        }
        if (o.fileReadFailed) {
            write(readErrorLine(log_, response.file ? response.file->path : std::string()));
            return;
        }
        if (o.requestComplete && o.responseSent < o.responseLength) {
            std::int64_t elapsed = nowMs() - startMs_;
            if (response.headers.contains("Content-Range"))
                write(rangeBreakLine(log_, o.responseSent, o.responseLength, elapsed));
            else write(sendBreakLine(log_, o.responseSent, o.responseLength, elapsed));
        }
    }

private:
    void write(const std::string& line) const {
        if (provider_->Settings().log) provider_->Settings().log(line);
    }

    // Has to stay declared before startMs_, whose initialiser reads the settings through it. It
    // also keeps the provider alive until the exchange ends, even after FreeFileProvider.
    std::shared_ptr<const TFile_Provider> provider_;
    HttpResponse response_;
    FileLogContext log_;
    std::int64_t startMs_;
    // Stops finished from logging a second line for a request that bodyTooLarge has answered.
    bool answeredTooLarge_ = false;
};

bool isServedMethod(std::string_view m) { return m == "GET" || m == "POST" || m == "HEAD"; }

}  // namespace

void TFile_Provider::Configure(FileProviderSettings settings) {
    settings_ = std::move(settings);
    // The headers every file answer carries, built once.
    fixedHeaders_.clear();
    // Has to be the first entry, because check takes fixed[0] as Cache-Control and puts the
    // content headers after it. Configure must therefore run before a file is served.
    fixedHeaders_.add("Cache-Control", "max-age=" + std::to_string(settings_.cacheControl));
    addIdentificationHeaders(fixedHeaders_, settings_.serverCaption, settings_.serverVer);
    if (settings_.jsOrigin) addCrossOriginHeaders(fixedHeaders_);
}

void TFile_Provider::ClearHosts() {
    hostList_.clear();
    secondRoots_.clear();
}

// Splits "name=folder" into an upper-case name and an absolute folder. With the server root
// "/srv/kw", the line "/docs=.\files\" gives "/DOCS" and "/srv/kw/files". A line without "=" gives
// two empty texts, which both callers drop.
std::pair<std::string, std::string> TFile_Provider::hostLine(std::string_view line) const {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    std::string name = upperAscii(trimBlanks(line.substr(0, eq)));
    std::string folder(trimBlanks(line.substr(eq + 1)));
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (folder.empty() || folder.front() != '/') folder = settings_.serverRoot + "/" + folder;
    // The length test keeps the folder "/" itself from becoming empty.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string expanded = std::filesystem::path(folder).lexically_normal().string();
    if (expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
    // A folder that names the server root itself in a roundabout way (".", "./")
    // is stored so that it refuses every path: the server root holds the
    // configuration.
    std::string stored = expanded;
    // With the root "/srv/kw", "." becomes "/srv/kw/." and normalises to "/srv/kw". As the two
    // differ, "/srv/kw/./" is stored; a folder written out as "/srv/kw" equals its normal form and
    // is stored unchanged.
    if (expanded + "/" == settings_.serverRoot + "/" && expanded != folder) stored = folder + "/";
    return {std::move(name), std::move(stored)};
}

void TFile_Provider::AddHost(std::string_view line) {
    auto [name, folder] = hostLine(line);
    // emplace does not overwrite an entry that is already stored under the same name.
    if (!name.empty() || !folder.empty()) hostList_.emplace(std::move(name), std::move(folder));
}

void TFile_Provider::AddSecondRoot(std::string_view line) {
    auto [name, folder] = hostLine(line);
    // Both parts are required here, since check looks a second root up by a virtual folder name
    // that is not empty.
    if (!name.empty() && !folder.empty()) secondRoots_.emplace(std::move(name), std::move(folder));
}

void TFile_Provider::ClearIndexPages() { pageList_.clear(); }

void TFile_Provider::AddIndexPage(std::string_view name) {
    std::string_view page = trimBlanks(name);
    if (!page.empty()) pageList_.emplace_back(page);
}

void TFile_Provider::ClearContentTypes() { extList_.clear(); }

// One line may list several extensions: "html, .htm=text/html" stores ".HTML" and ".HTM" with the
// same type. The "*" entry gets no dot and serves as the fallback in contentTypeOf.
void TFile_Provider::AddContentType(std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string type(trimBlanks(line.substr(eq + 1)));
    std::string_view exts = line.substr(0, eq);
    while (true) {
        auto comma = exts.find(',');
        std::string ext = upperAscii(trimBlanks(exts.substr(0, comma)));
        if (!ext.empty()) {
            if (ext != "*" && ext.front() != '.') ext.insert(0, ".");
            // type is copied and not moved, because the next extension in the list needs it again.
            extList_.emplace(std::move(ext), type);
        }
        if (comma == std::string_view::npos) break;
        exts.remove_prefix(comma + 1);
    }
}

std::string TFile_Provider::GetContentType(std::string_view fileName) const { return contentTypeOf(fileName); }

// Returns a reference to a list entry or to the static empty text, so the result must not be used
// after ClearContentTypes.
const std::string& TFile_Provider::contentTypeOf(std::string_view fileName) const {
    static const std::string kNone;
    auto slash = fileName.find_last_of("/\\");
    // Looks at the last path part alone, so the dot in "/v1.2/readme" is not taken for an
    // extension. For "a.tar.gz" the text from the last dot, ".GZ", counts.
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot != std::string_view::npos) {
        if (auto it = extList_.find(upperAscii(base.substr(dot))); it != extList_.end()) return it->second;
    }
    if (auto it = extList_.find(std::string_view("*")); it != extList_.end()) return it->second;
    return kNone;
}

// Tries the exact name, then the "*" root; an empty result means that neither is configured.
std::string TFile_Provider::GetDocRoot(std::string_view name) const {
    if (auto it = hostList_.find(upperAscii(name)); it != hostList_.end()) return it->second;
    if (auto it = hostList_.find(std::string_view("*")); it != hostList_.end()) return it->second;
    return {};
}

CheckResult TFile_Provider::check(const HttpRequest& request) {
    if (!isServedMethod(request.method)) return CheckResult::leave();

    std::string client = settings_.clientAddress ? settings_.clientAddress(request) : request.peerAddress;
    if (settings_.blackListed && settings_.blackListed(client)) return CheckResult::close();

    const bool logging = static_cast<bool>(settings_.log);
    FileLogContext log;
    if (logging) log = makeFileLogContext(request, client);
    // Works only while a shared_ptr owns the provider, as GetFileProvider arranges; otherwise it
    // throws.
    auto self = shared_from_this();
    // Moves log away, so a path must write its log line before calling this and may call it just
    // once.
    auto answer = [&](HttpResponse response) {
        return CheckResult::accept(std::make_unique<FileExchange>(self, std::move(response), std::move(log)));
    };

    // The root: a whole-path virtual folder, the virtual folder of the first
    // segment (removed from the name), or the "*" root.
    std::string name = sanitizeUtf8(percentDecodePath(request.path));
    std::string root;
    std::string virtualFolder;  // the first segment, when it named a virtual folder
    if (auto it = hostList_.find(upperAscii(name)); it != hostList_.end()) {
        root = it->second;
        // The path was the name of the virtual folder itself, so what remains to look up is that
        // folder's root.
        name = "/";
    } else if (auto slash = name.find('/', 1); name.size() > 1 && slash != std::string::npos) {
        std::string prefix = name.substr(0, slash);
        root = GetDocRoot(prefix);
        // GetDocRoot does not tell whether the prefix or "*" matched, hence the second lookup.
        // With "/docs" configured, "/docs/a/b.css" becomes "/a/b.css"; without it the full name is
        // looked up below the "*" root.
        if (hostList_.count(upperAscii(prefix))) {
            name.erase(0, prefix.size());
            virtualFolder = upperAscii(prefix);
        }
    } else {
        root = GetDocRoot("*");
    }
    if (root.empty()) {
        if (logging) settings_.log(badHostLine(log, request.headers.get("Host")));
        return answer(statusText(400, "Bad Request"));
    }

    ResolvedFile file = resolveFile(root, name, pageList_);
    // Tried only when the first folder has no such file; a refused or hidden result there stands.
    // If the second folder has none either, the first result stays, and the log names its path.
    if (file.kind == ResolvedFile::Kind::notFound && !virtualFolder.empty()) {
        if (auto second = secondRoots_.find(virtualFolder); second != secondRoots_.end()) {
            ResolvedFile there = resolveFile(second->second, name, pageList_);
            if (there.kind != ResolvedFile::Kind::notFound) file = std::move(there);
        }
    }
    if (file.kind == ResolvedFile::Kind::refused) {
        if (logging) settings_.log(denyLine(log, file.fullPath));
        return answer(statusText(403, "Forbidden"));
    }
    if (file.kind == ResolvedFile::Kind::hidden) {  // private data: as if it did not exist
        if (logging) settings_.log(denyLine(log, file.fullPath));
        return answer(statusText(404, "File not found"));
    }
    if (file.kind == ResolvedFile::Kind::notFound) {
        if (logging) settings_.log(failLine(log, file.fullPath));
        return answer(statusText(404, "File not found"));
    }
    // An empty file gets a default response without the fixed headers. This also keeps a size of 0
    // away from applyRange, which requires more.
    if (file.size == 0) {
        if (logging) settings_.log(emptySendLine(log));
        return answer(HttpResponse{});
    }

    HttpResponse response;
    const std::string& contentType = contentTypeOf(file.relativePath);
    // Cache-Control, Content-Type, Content-Length, then identification and
    // cross-origin headers.
    const auto& fixed = fixedHeaders_.fields();
    // The three extra places are for Content-Type, Content-Length and a possible Content-Range.
    response.headers.reserve(fixed.size() + 3);
    response.headers.add(fixed[0].first, fixed[0].second);
    response.headers.add("Content-Type", contentType);
    response.headers.add("Content-Length", std::to_string(file.size));
    for (std::size_t i = 1; i < fixed.size(); ++i) response.headers.add(fixed[i].first, fixed[i].second);
    // fullPath is moved out here, so the log lines below must not use it.
    response.file = FileBody{std::move(file.fullPath), 0, file.size};

    const std::string* range = request.headers.find("Range");
    // HEAD keeps the headers of the whole file; a Range header is not applied to it.
    if (request.method == "HEAD") {
        response.sendBody = false;
    } else if (range) {
        RangeAnswer r = applyRange(*range, file.size);
        if (r.kind == RangeAnswer::Kind::unsatisfiable) {
            response.status = 416;
            response.reason = "Request range not satisfiable";
            // Replaces the length set above and drops the file, so the 416 answer has no body.
            response.headers.set("Content-Length", "0");
            response.file.reset();
        } else if (r.kind == RangeAnswer::Kind::partial) {
            response.status = 206;
            response.reason = "Partial Content";
            response.headers.set("Content-Length", std::to_string(r.length));
            // For "bytes=200-299" the file is sent from offset 200 for 100 bytes, and
            // Content-Length becomes 100.
            response.file->offset = r.start;
            response.file->length = r.length;
        }
        // The name is empty for an ignored range and for an end before the start; both go without
        // this header.
        if (!r.headerName.empty()) response.headers.add(r.headerName, r.headerValue);
    }

    if (logging) {
        // The presence of a Range header selects the PART line, even when the range was ignored or
        // the method is HEAD.
        if (range) settings_.log(partLine(log, file.size, *range, response.headers.get("Content-Range"), contentType));
        else settings_.log(sendLine(log, file.size, contentType));
    }
    return answer(std::move(response));
}

namespace {
// Guards the shared pointer while it is created, copied or released, not the provider's own lists.
std::mutex providerMutex;
std::shared_ptr<TFile_Provider> theProvider;
}  // namespace

std::shared_ptr<TFile_Provider> GetFileProvider() {
    std::lock_guard lock(providerMutex);
    if (!theProvider) theProvider = std::make_shared<TFile_Provider>();
    return theProvider;
}

// Gives up this one reference. Exchanges in progress hold their own, and the next GetFileProvider
// creates a new provider that must be configured again.
void FreeFileProvider() {
    std::lock_guard lock(providerMutex);
    theProvider.reset();
}

}  // namespace kw::server
