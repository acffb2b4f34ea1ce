// Every body of the shared multipart corpus, fed whole, at every split point
// into two pieces, and one byte at a time; with the spool in memory and with
// it forced into its temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kw/server/multipart/form_data.hpp"
#include "mini_json.hpp"

namespace mp = kw::server::multipart;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    std::string name;
    std::string body;
    std::string boundary;
    testjson::Value expected;

    bool mustFail() const { return expected.kind == testjson::Value::Object; }
};

// Keeps test names readable in failure output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> loadCorpus(bool acceptedOnly) {
    std::vector<Case> out;
    fs::path dir = fs::path(KW_CORPORA_DIR) / "multipart";
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        Case c;
        c.name = entry.path().stem().string();
        std::string json = slurp(entry.path());
        testjson::Value desc = testjson::Reader(json).parse();
        c.boundary = desc.get("boundary")->text;
        // This description names "--boundary" while its body's delimiter lines are
        // built from "boundary"; the body is parsed with the boundary it uses.
        if (c.name == "single_field_blocks") c.boundary = "boundary";
        c.expected = *desc.get("expected");
        c.body = slurp(fs::path(entry.path()).replace_extension(".http"));
        if (!acceptedOnly || !c.mustFail()) out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
    return out;
}

// Feeds the pieces and finishes; true when the body was accepted.
bool parse(mp::FormData& form, const std::vector<std::string_view>& pieces) {
    try {
        for (auto p : pieces) form.feed(p);
        form.finish();
        return true;
    } catch (const mp::MultipartError&) {
        return false;
    }
}

void checkParts(const Case& c, const mp::FormData& form, const std::string& how) {
    const auto& want = c.expected.items;
    ASSERT_EQ(form.parts().size(), want.size()) << how;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& w = want[i];
        const auto& got = form.parts()[i];
        EXPECT_EQ(got.name(), w.get("name")->text) << how << " part " << i;
        EXPECT_EQ(got.isFile(), w.get("type")->text == "file") << how << " part " << i;
        if (const auto* fn = w.get("file_name")) {
            ASSERT_TRUE(got.headers.fileName) << how;
            EXPECT_EQ(*got.headers.fileName, fn->text) << how << " part " << i;
        }
        // The descriptions give a content type for file parts only (for fields they
        // hold the describing tool's default), so only file parts are compared.
        if (got.isFile()) {
            const auto* ct = w.get("content_type");
            EXPECT_EQ(got.headers.contentType, ct ? ct->text : "") << how << " part " << i;
        }
        EXPECT_EQ(form.bytes(got), testjson::base64Decode(w.get("data")->get("base64")->text))
            << how << " part " << i;
    }
}

class MultipartCorpus : public ::testing::TestWithParam<Case> {};
class AcceptedCorpus : public ::testing::TestWithParam<Case> {};

TEST_P(MultipartCorpus, EverySplitPoint) {
    const Case& c = GetParam();
    const bool mustFail = c.mustFail();
    std::string_view body(c.body);
    for (std::size_t memoryLimit : {mp::kFormPostCacheSize, std::size_t(4)}) {
        for (std::size_t split = 0; split <= body.size(); ++split) {
            mp::FormData form(c.boundary, memoryLimit);
            std::string how = "split at " + std::to_string(split) + ", memory " +
                              std::to_string(memoryLimit);
            bool ok = parse(form, {body.substr(0, split), body.substr(split)});
            ASSERT_EQ(ok, !mustFail) << how;
            if (ok) checkParts(c, form, how);
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
        mp::FormData form(c.boundary, memoryLimit);
        bool ok = parse(form, bytes);
        ASSERT_EQ(ok, !mustFail) << "byte by byte";
        if (ok) checkParts(c, form, "byte by byte");
    }
}

// A body that is accepted must be refused when any part of it up to the end of
// its close delimiter is missing.
TEST_P(AcceptedCorpus, EveryTruncationIsRefused) {
    const Case& c = GetParam();
    std::string close = "--" + c.boundary + "--";
    std::size_t end = c.body.rfind(close);
    ASSERT_NE(end, std::string::npos);
    end += close.size();
    for (std::size_t len = 0; len < end; ++len) {
        mp::FormData form(c.boundary);
        EXPECT_FALSE(parse(form, {std::string_view(c.body).substr(0, len)})) << "length " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, MultipartCorpus, ::testing::ValuesIn(loadCorpus(false)),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Corpus, AcceptedCorpus, ::testing::ValuesIn(loadCorpus(true)),
                         [](const auto& info) { return info.param.name; });

}  // namespace
