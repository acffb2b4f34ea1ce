// Every body of the multipart corpus (corpus/, origin in corpus/README.md), fed
// whole, at every split point into two pieces, and one byte at a time; with the
// spool in memory and with it forced into its temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kw/server/multipart/form_data.hpp"
#include "mini_json.hpp"

namespace mp = kw::server::multipart;
namespace fs = std::filesystem;

namespace {

// The cases of the corpus folder: NAME.http holds the body, NAME.json its boundary
// and either the parts a parser must produce or the error it must raise. The
// names are listed here, not found by reading the folder, so that listing the
// tests never touches the disk and a missing file fails its own test.
constexpr std::string_view kAcceptedCases[] = {
    "almost_match_boundary",
    "almost_match_boundary_without_CR",
    "almost_match_boundary_without_LF",
    "almost_match_boundary_without_final_hyphen",
    "base64_encoding",
    "case_insensitive_headers",
    "crlf_dense_part_data",
    "empty_message",
    "header_with_number",
    "mixed_case_headers",
    "mixed_plain_and_base64_encoding",
    "multiple_fields",
    "multiple_files",
    "quoted_printable_encoding",
    "single_field",
    "single_field_blocks",
    "single_field_longer",
    "single_field_single_file",
    "single_field_with_leading_newlines",
    "single_field_with_trailer",
    "single_file",
    "utf8_filename",
};
constexpr std::string_view kRefusedCases[] = {
    "CRLF_in_header",  "CR_in_header",         "CR_in_header_value", "bad_end_of_headers",
    "bad_header_char", "bad_initial_boundary", "empty_header",       "empty_message_with_bad_end",
};

struct CaseName {
    std::string_view name;
    bool refused;
};

// Keeps test names readable in failure output.
void PrintTo(const CaseName& c, std::ostream* os) { *os << c.name; }

std::vector<CaseName> caseNames(bool acceptedOnly) {
    std::vector<CaseName> out;
    for (auto name : kAcceptedCases) out.push_back({name, false});
    if (!acceptedOnly)
        for (auto name : kRefusedCases) out.push_back({name, true});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

const fs::path kCorpusDir = KW_MULTIPART_CORPUS_DIR;

struct Case {
    std::string body;
    std::string boundary;
    testjson::Value expected;

    bool mustFail() const { return expected.kind == testjson::Value::Object; }
};

void readFixture(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture " << p;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
}

// Reads the case's two files; a missing or inconsistent fixture is a fatal failure.
void loadCase(const CaseName& name, Case& c) {
    std::string json;
    ASSERT_NO_FATAL_FAILURE(readFixture(kCorpusDir / (std::string(name.name) + ".json"), json));
    ASSERT_NO_FATAL_FAILURE(readFixture(kCorpusDir / (std::string(name.name) + ".http"), c.body));
    testjson::Value desc = testjson::Reader(json).parse();
    const testjson::Value* boundary = desc.get("boundary");
    const testjson::Value* expected = desc.get("expected");
    ASSERT_TRUE(boundary && expected) << name.name << ".json lacks \"boundary\" or \"expected\"";
    c.boundary = boundary->text;
    // This description names "--boundary" while its body's delimiter lines are
    // built from "boundary"; the body is parsed with the boundary it uses.
    if (name.name == "single_field_blocks") c.boundary = "boundary";
    c.expected = *expected;
    ASSERT_EQ(c.mustFail(), name.refused) << name.name << ".json disagrees with the list it is in";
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
        EXPECT_EQ(form.bytes(got), testjson::base64Decode(w.get("data")->get("base64")->text)) << how << " part " << i;
    }
}

class MultipartCorpus : public ::testing::TestWithParam<CaseName> {};
class AcceptedCorpus : public ::testing::TestWithParam<CaseName> {};

TEST_P(MultipartCorpus, EverySplitPoint) {
    Case c;
    ASSERT_NO_FATAL_FAILURE(loadCase(GetParam(), c));
    const bool mustFail = c.mustFail();
    std::string_view body(c.body);
    for (std::size_t memoryLimit : {mp::kFormPostCacheSize, std::size_t(4)}) {
        for (std::size_t split = 0; split <= body.size(); ++split) {
            mp::FormData form(c.boundary, memoryLimit);
            std::string how = "split at " + std::to_string(split) + ", memory " + std::to_string(memoryLimit);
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
    Case c;
    ASSERT_NO_FATAL_FAILURE(loadCase(GetParam(), c));
    std::string close = "--" + c.boundary + "--";
    std::size_t end = c.body.rfind(close);
    ASSERT_NE(end, std::string::npos);
    end += close.size();
    for (std::size_t len = 0; len < end; ++len) {
        mp::FormData form(c.boundary);
        EXPECT_FALSE(parse(form, {std::string_view(c.body).substr(0, len)})) << "length " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, MultipartCorpus, ::testing::ValuesIn(caseNames(false)),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Corpus, AcceptedCorpus, ::testing::ValuesIn(caseNames(true)),
                         [](const auto& info) { return std::string(info.param.name); });

// A case file in the folder that the lists above do not name would never run.
TEST(MultipartCorpusFolder, HoldsTheListedCasesOnly) {
    std::error_code ec;
    fs::directory_iterator it(kCorpusDir, ec);
    ASSERT_FALSE(ec) << "cannot open the fixture folder " << kCorpusDir << ": " << ec.message();
    std::vector<std::string> listed, bodies, descriptions;
    for (const auto& c : caseNames(false)) listed.emplace_back(c.name);
    for (const auto& entry : it) {
        auto ext = entry.path().extension();
        if (ext == ".http") bodies.push_back(entry.path().stem().string());
        if (ext == ".json") descriptions.push_back(entry.path().stem().string());
    }
    for (auto* names : {&listed, &bodies, &descriptions}) std::sort(names->begin(), names->end());
    EXPECT_EQ(bodies, listed);
    EXPECT_EQ(descriptions, listed);
}

}  // namespace
