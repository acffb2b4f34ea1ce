// The provider's lists and request decisions, on HttpRequest values (no sockets).
#include "kw/server/files/file_provider.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "file_resolver.hpp"

namespace kw::server {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test object, removed with all its contents when the object goes.
class TempRoot {
public:
    TempRoot() {
        std::random_device rd;
        // The process id and a random number keep test processes that run at the same time out of
        // each other's folders.
        path = fs::temp_directory_path() / ("kw-files-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempRoot() {
        // The error code overload is used because an exception leaving a destructor would end the
        // whole test run.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write(const std::string& rel, const std::string& content) const {
        // An output stream does not create folders, so the parents have to exist first.
        fs::create_directories((path / rel).parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete for the code under test.
        std::ofstream(path / rel, std::ios::binary) << content;
    }
    std::string str() const { return path.string(); }
    fs::path path;
};

TEST(FileProviderLists, AddHostResolvesFoldersAndKeepsTheFirstLine) {
    TFile_Provider p;
    FileProviderSettings s;
    s.serverRoot = "/srv/kw";
    p.Configure(s);
    // Blanks around "=" are dropped, backslashes become "/", the relative folder is joined to the
    // server root and the closing slash goes: the result is /srv/kw/res.
    p.AddHost("* = .\\res\\");
    p.AddHost("/Img=pictures/");
    p.AddHost("/img=/elsewhere");  // a second line for the same name is ignored
    p.AddHost("/abs=/data/files/../public");
    p.AddHost("/self=.");
    p.AddHost("/self2=./");
    p.AddHost("/exact=/srv/kw");
    // A line without "=" is skipped and leaves the other entries as they are.
    p.AddHost("no equals sign");
    EXPECT_EQ(p.GetDocRoot("*"), "/srv/kw/res");
    // Host names are looked up without regard to case.
    EXPECT_EQ(p.GetDocRoot("/IMG"), "/srv/kw/pictures");
    EXPECT_EQ(p.GetDocRoot("/img"), "/srv/kw/pictures");
    EXPECT_EQ(p.GetDocRoot("/abs"), "/data/public");
    // Roundabout spellings of the server root refuse everything (trailing "/").
    EXPECT_EQ(p.GetDocRoot("/self"), "/srv/kw/./");
    EXPECT_EQ(p.GetDocRoot("/self2"), "/srv/kw/./");
    EXPECT_EQ(p.GetDocRoot("/exact"), "/srv/kw");
    EXPECT_EQ(p.GetDocRoot("/unknown"), "/srv/kw/res");  // falls back to "*"
    p.ClearHosts();
    // Without any entries the fallback to "*" is gone too, and an empty text stands for "no root".
    EXPECT_EQ(p.GetDocRoot("*"), "");
}

TEST(FileProviderLists, ContentTypes) {
    TFile_Provider p;
    // One line can list several extensions. Blanks, a leading dot and upper case in them make no
    // difference.
    p.AddContentType(" htm , .HTML ,txt = text/html ");
    p.AddContentType("txt=text/plain");  // first entry of an extension stays
    p.AddContentType("png=image/png");
    p.AddContentType("no equals");
    struct Case {
        const char* name;
        const char* type;
    };
    // The extension is what follows the last dot of the last path part: "/dir.png/file" has none,
    // and "/a.tar.gz" counts as gz, which is not listed. "r.txt" gets text/html because the
    // earlier line claimed txt.
    for (const Case& c :
         {Case{"/a/index.HTM", "text/html"}, Case{"x.html", "text/html"}, Case{"r.txt", "text/html"},
          Case{"/p.png", "image/png"}, Case{"/noext", ""}, Case{"/dir.png/file", ""}, Case{"/a.tar.gz", ""}})
        EXPECT_EQ(p.GetContentType(c.name), c.type) << c.name;
    // The "*" entry answers for unlisted extensions and for names without one.
    p.AddContentType("*=application/octet-stream");
    EXPECT_EQ(p.GetContentType("/noext"), "application/octet-stream");
    EXPECT_EQ(p.GetContentType("/a.tar.gz"), "application/octet-stream");
    p.ClearContentTypes();
    EXPECT_EQ(p.GetContentType("x.html"), "");
}

TEST(FileProviderLists, IndexPagesSkipBlanks) {
    TFile_Provider p;
    p.AddIndexPage(" index.html ");
    p.AddIndexPage("   ");
    p.AddIndexPage("default.htm");
    // The order of adding is kept, which matters because a folder can hold more than one of these
    // pages.
    EXPECT_EQ(p.IndexPages(), (std::vector<std::string>{"index.html", "default.htm"}));
    p.ClearIndexPages();
    EXPECT_TRUE(p.IndexPages().empty());
}

class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("res/a.txt", "a");
        root.write("res/docs/index.htm", "idx");
        // This folder's name begins with "res", so a plain text comparison with the root's path
        // would wrongly take it as lying inside the root.
        root.write("resources/x.txt", "x");
    }
    ResolvedFile resolve(const std::string& name) {
        // The root has no closing slash, and the index pages are tried in turn: docs holds just
        // the second one, so "/docs" resolves to index.htm.
        return resolveFile(root.str() + "/res", name, {"index.html", "index.htm"});
    }
    TempRoot root;
};

TEST_F(Resolve, Table) {
    using K = ResolvedFile::Kind;
    struct Case {
        const char* name;
        K kind;
        const char* relative;
    };
    // Paths are judged after "." and ".." are worked out, so "/../res/a.txt" leaves the root,
    // comes back and is found, while "/../resources/x.txt" ends outside and is refused. A name
    // that is no file is tried as a folder, which is why a missing "/nope" is reported as
    // "/nope/". A closing slash asks for a folder, so "/a.txt/" is not found. The root itself has
    // no index page here.
    for (const Case& c :
         {Case{"/a.txt", K::found, "/a.txt"}, Case{"/docs", K::found, "/docs/index.htm"},
          Case{"/docs/", K::found, "/docs/index.htm"}, Case{"/docs//", K::found, "/docs/index.htm"},
          Case{"/", K::notFound, "/"}, Case{"/nope", K::notFound, "/nope/"}, Case{"/a.txt/", K::notFound, "/a.txt/"},
          Case{"/docs/./../a.txt", K::found, "/a.txt"}, Case{"\\a.txt", K::found, "/a.txt"},
          Case{"/../res/a.txt", K::found, "/a.txt"}, Case{"/../resources/x.txt", K::refused, ""},
          Case{"/..", K::refused, ""}, Case{"/x/../../res/a.txt", K::found, "/a.txt"}, Case{"/..a", K::refused, ""},
          Case{"/.a.txt", K::hidden, "/.a.txt"}, Case{"/.well-known/", K::notFound, "/.well-known/"}}) {
        ResolvedFile r = resolve(c.name);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        // The relative path of a refused name is not part of the contract tested here.
        if (c.kind != K::refused) {
            EXPECT_EQ(r.relativePath, c.relative) << c.name;
        }
    }
    EXPECT_EQ(resolve("/a.txt").size, 1u);
    EXPECT_EQ(resolve("/docs").fullPath, root.str() + "/res/docs/index.htm");
    EXPECT_EQ(resolve("/nope").fullPath, root.str() + "/res/nope/");
    // The length of 7 keeps the zero byte in the string; without it the text would end at "/a.txt"
    // and be found.
    EXPECT_EQ(resolve(std::string("/a.txt\0", 7)).kind, K::refused);
    // The file exists below this root, but a root ending in "/./" refuses it. This is the form
    // GetDocRoot gives for host lines such as "/self=.".
    EXPECT_EQ(resolveFile(root.str() + "/./", "/res/a.txt", {}).kind, K::refused);
}

// Requests through check(): the decision and the prepared response.
class Check : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("res/a.txt", std::string(10, 'a'));
        settings.serverRoot = root.str();
        // Log lines are collected in order, so tests can compare them as text.
        settings.log = [this](std::string_view line) { log.emplace_back(line); };
        provider = std::make_shared<TFile_Provider>();
        // Tests that change the settings later call Configure again; the host line added below
        // stays in force through that.
        provider->Configure(settings);
        provider->AddHost("*=./res");
    }

    HttpRequest request(const std::string& method, const std::string& path) {
        HttpRequest r;
        r.method = method;
        // The path is passed on as written, percent signs included, so decoding is left to the
        // provider.
        r.target = r.path = path;
        // This address and the host "h" come back in the expected log lines.
        r.peerAddress = "10.1.2.3";
        r.headers.add("Host", "h");
        return r;
    }

    // Runs check and respond; nullopt when the request was not accepted.
    std::optional<HttpResponse> answer(HttpRequest r, CheckResult::Kind expected = CheckResult::Kind::accept) {
        CheckResult c = provider->check(r);
        EXPECT_EQ(c.kind, expected);
        if (c.kind != CheckResult::Kind::accept) return std::nullopt;
        HttpResponse response;
        // The handler belongs to this one check. finished is not called here, so log lines seen
        // after answer come from check or respond.
        c.handler->respond(r, response);
        return response;
    }

    TempRoot root;
    FileProviderSettings settings;
    std::shared_ptr<TFile_Provider> provider;
    std::vector<std::string> log;
};

TEST_F(Check, OnlyGetPostAndHeadAreTaken) {
    // Methods are compared by case, so "get" is left alone just like PUT.
    for (const char* m : {"PUT", "DELETE", "OPTIONS", "get", "PATCH"})
        answer(request(m, "/a.txt"), CheckResult::Kind::leave);
    for (const char* m : {"GET", "POST", "HEAD"}) EXPECT_EQ(answer(request(m, "/a.txt"))->status, 200) << m;
}

TEST_F(Check, BlackListedClientIsClosedUsingTheClientAddress) {
    std::vector<std::string> asked;
    // With this hook set, the address it returns replaces the peer address, both for the black
    // list and in the log.
    settings.clientAddress = [](const HttpRequest& r) { return std::string(r.headers.get("X-Client")); };
    settings.blackListed = [&](std::string_view a) {
        asked.emplace_back(a);
        return a == "6.6.6.6";
    };
    provider->Configure(settings);
    auto r = request("GET", "/a.txt");
    r.headers.add("X-Client", "6.6.6.6");
    answer(r, CheckResult::Kind::close);
    r.headers.set("X-Client", "7.7.7.7");
    EXPECT_EQ(answer(r)->status, 200);
    // The black list is asked once per request, and also for clients that are then served.
    EXPECT_EQ(asked, (std::vector<std::string>{"6.6.6.6", "7.7.7.7"}));
    // A search from the end that may only match at position 0 is a test for a prefix; the rest of
    // the line is not fixed here.
    EXPECT_EQ(log.back().rfind("SEND 7.7.7.7 > h ", 0), 0u);
}

TEST_F(Check, NoRootAnswers400WithTheHostLine) {
    // Removing the "*" line takes away the fallback, so a path that names no listed host folder
    // has no root.
    provider->ClearHosts();
    provider->AddHost("/only=./res");
    auto r = answer(request("GET", "/a.txt"));
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->reason, "Bad Request");
    EXPECT_EQ(r->body, "Status 400: Bad Request");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "BAD! 10.1.2.3 > h \"GET /a.txt\" 0 REF \"\" AGENT \"\" > Invalid Host: \"h\".");
    // The first path part picks the host line and is then dropped: "/only/a.txt" is served from
    // res/a.txt.
    EXPECT_EQ(answer(request("GET", "/only/a.txt"))->status, 200);
}

TEST_F(Check, FileResponseHeaders) {
    settings.jsOrigin = true;
    // Zero is a real setting and still sends the header, as max-age=0.
    settings.cacheControl = 0;
    settings.serverCaption = "brix";
    settings.serverVer = "2.5";
    provider->Configure(settings);
    provider->AddContentType("*=application/x-any");
    auto r = answer(request("GET", "/a.txt"));
    std::vector<std::string> names;
    for (const auto& f : r->headers.fields()) names.push_back(f.first + ": " + f.second);
    // The headers are compared as a list, so their order and spelling count as well as their
    // values. Caption and version are joined by a blank in X-Powered-By and by a slash in Server.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Cache-Control: max-age=0", "Content-Type: application/x-any", "Content-Length: 10",
                         "X-Powered-By: Kwelbrix 2.5", "Server: Kwelbrix/2.5", "Access-Control-Allow-Origin: *",
                         "Access-Control-Allow-Methods: *",
                         "Access-Control-Allow-Headers: Authorization,Origin,No-Cache,X-Requested-With,"
                         "If-Modified-Since,Pragma,Expires,Cache-Control,Last-Modified,Content-Type,X-E4M-With"}));
    // The content is handed over as a path and a length, not as body text; the assertion stops the
    // test before an absent file is read.
    ASSERT_TRUE(r->file);
    EXPECT_EQ(r->file->path, root.str() + "/res/a.txt");
    EXPECT_EQ(r->file->length, 10u);
}

TEST_F(Check, NotFoundLine) {
    auto r = answer(request("GET", "/zz.txt"));
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->reason, "File not found");
    // The logged path ends in "/" because the resolver tried the name as a folder last.
    EXPECT_EQ(log[0], "FAIL 10.1.2.3 > h \"GET /zz.txt\" 0 REF \"\" AGENT \"\" > File not found: \"" + root.str() +
                          "/res/zz.txt/\".");
}

TEST_F(Check, NotFoundSaysItIsPlainText) {
    EXPECT_EQ(answer(request("GET", "/zz.txt"))->headers.get("Content-Type"), "text/plain; charset=utf-8");
}

// Names beginning with "." are the application's private data: never served,
// whatever they are, except below the top folder /.well-known/.
TEST_F(Check, DotNamesAreNotServedExceptWellKnown) {
    // The files really exist, so a 404 further down comes from the rule on names and not from a
    // missing file.
    for (const char* file :
         {"res/.env", "res/.data/entries.json", "res/.git/config", "res/docs/.htpasswd",
          "res/.well-known/acme-challenge/tok", "res/.well-known/.hidden", "res/sub/.well-known/x", "cache/.x"})
        root.write(file, "secret");
    provider->AddHost("/cache=./cache");
    struct Case {
        const char* path;
        int status;
    };
    // "/%2Egit/config" and "/x/../.env" show that the rule applies after decoding and after ".."
    // is worked out, and "/cache/.x" that it covers other host folders. The exception needs
    // .well-known at the top and does not extend to further dot names inside it.
    for (const Case& c : {Case{"/.env", 404}, Case{"/.data/entries.json", 404}, Case{"/.data/", 404},
                          Case{"/.git/config", 404}, Case{"/docs/.htpasswd", 404}, Case{"/%2Egit/config", 404},
                          Case{"/x/../.env", 404}, Case{"/cache/.x", 404}, Case{"/sub/.well-known/x", 404},
                          Case{"/.well-known/.hidden", 404}, Case{"/.well-known/acme-challenge/tok", 200}}) {
        // Starting from an empty log makes log[0] the line of this request.
        log.clear();
        auto r = answer(request("GET", c.path));
        EXPECT_EQ(r->status, c.status) << c.path;
        ASSERT_EQ(log.size(), 1u) << c.path;
        // The client gets the same reply as for a missing file, so it cannot tell that the name
        // exists; just the log says DENY.
        if (c.status == 404) {
            EXPECT_EQ(r->body, "Status 404: File not found") << c.path;
            EXPECT_EQ(log[0].rfind("DENY ", 0), 0u) << log[0];
        }
    }
}

TEST_F(Check, NoLogWhenLoggingIsOff) {
    // This leaves the std::function empty, and calling an empty one throws, so the provider has to
    // look before it logs.
    settings.log = nullptr;
    provider->Configure(settings);
    EXPECT_EQ(answer(request("GET", "/zz.txt"))->status, 404);
    EXPECT_EQ(answer(request("GET", "/a.txt"))->status, 200);
    EXPECT_TRUE(log.empty());
}

TEST_F(Check, EarlyEndsAreLogged) {
    auto r = request("GET", "/a.txt");
    CheckResult c = provider->check(r);
    HttpResponse response;
    c.handler->respond(r, response);
    ExchangeOutcome o;
    o.requestComplete = true;
    o.responseLength = 10;
    // The logged figure is bytes sent minus response length: 4 - 10 = -6.
    o.responseSent = 4;
    c.handler->finished(r, response, o);
    EXPECT_EQ(log.back().rfind("ERR! 10.1.2.3 > h \"GET /a.txt\" -6 REF \"\" AGENT \"\" 4/10 bytes in ", 0), 0u)
        << log.back();

    auto ranged = request("GET", "/a.txt");
    // From byte 2 of a 10 byte file 8 bytes remain. None of them is sent, which gives -8 and the
    // tag BRK! in place of ERR!.
    ranged.headers.add("Range", "bytes=2-");
    c = provider->check(ranged);
    c.handler->respond(ranged, response);
    o.responseLength = 8;
    o.responseSent = 0;
    c.handler->finished(ranged, response, o);
    EXPECT_EQ(log.back().rfind("BRK! 10.1.2.3 > h \"GET /a.txt\" -8 REF \"\" AGENT \"\" 0 bytes in ", 0), 0u)
        << log.back();

    auto post = request("POST", "/a.txt");
    post.contentLength = 500;
    c = provider->check(post);
    ExchangeOutcome partial;
    partial.bodyDeclared = 500;
    partial.bodyReceived = 120;
    // The body broke off at 120 of 500 bytes, so respond is not called and finished gets an empty
    // response. It must cope with that order.
    c.handler->finished(post, HttpResponse{}, partial);
    EXPECT_EQ(log.back(),
              "ERR! 10.1.2.3 > h \"POST /a.txt\" 0 REF \"\" AGENT \"\" > DISCONNECTED while receiving a "
              "Request (120 of 500 bytes received).");

    c = provider->check(r);
    HttpResponse unread;
    c.handler->respond(r, unread);
    ExchangeOutcome failed;
    failed.requestComplete = true;
    // A failed read has its own tag and names the file, with no byte counts in the line.
    failed.fileReadFailed = true;
    c.handler->finished(r, unread, failed);
    EXPECT_EQ(log.back(), "CRC! 10.1.2.3 > h \"GET /a.txt\" > Error reading File: \"" + root.str() + "/res/a.txt\".");
}

TEST_F(Check, SingleProviderInstance) {
    auto a = GetFileProvider();
    EXPECT_EQ(a, GetFileProvider());
    // Freeing drops the shared instance, and the next call makes a new one. The last free keeps
    // that one from reaching later tests.
    FreeFileProvider();
    EXPECT_NE(a, GetFileProvider());
    FreeFileProvider();
}

}  // namespace
}  // namespace kw::server

namespace kw::server {
namespace {

// The normaliser must agree with the standard library's lexical normal form
// on absolute paths.
TEST(NormalizeAbsolutePath, AgreesWithTheStandardLibrary) {
    // The empty part produces double slashes. "..." and "..a" are ordinary names that a careless
    // test for ".." would catch.
    const std::vector<std::string> parts = {"a", "b", ".", "..", "", "...", "..a", "c.d"};
    std::vector<std::string> paths = {"/", "//", "/..", "/../..", "/a/..", "/a/../", "/a/./b/", "/a//b//"};
    // Every path of up to four parts from the list, so the cases are exhaustive.
    std::vector<std::string> level = {""};
    // Each round appends every part to every path of the round before, giving 8 + 64 + 512 + 4096
    // = 4680 paths besides the ones written out above.
    for (int depth = 0; depth < 4; ++depth) {
        std::vector<std::string> next;
        for (const auto& prefix : level)
            for (const auto& p : parts) next.push_back(prefix + "/" + p);
        // The paths are copied before next is moved from, since each round's result is both a test
        // case and the prefix list for the next.
        for (const auto& p : next) paths.push_back(p);
        level = std::move(next);
    }
    for (const auto& p : paths) {
        // The library keeps a path made of slashes only as it is; here it is the root.
        if (p.find_first_not_of('/') == std::string::npos) {
            EXPECT_EQ(normalizeAbsolutePath(p), "/") << p;
            continue;
        }
        std::string reference = std::filesystem::path(p).lexically_normal().string();
        EXPECT_EQ(normalizeAbsolutePath(p), reference) << p;
    }
}

}  // namespace
}  // namespace kw::server
