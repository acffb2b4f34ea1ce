// The four exports on SQLite, each read back by an independent reader: the dataset
// JSON by the value model's reader, DataSetToJson's text by Python's json module,
// the text file by Python's csv module, the workbook's XML from the zip archive.
#include <regex>

#include "database_test_support.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/json.hpp"

namespace kw::functions::database::testing {
namespace {

using kw::values::Value;

// Every test gets a fresh table of three rows: one filled, one all NULL, and one with only id and
// name. Between them they show how each format writes values, NULLs and non-ASCII text.
class Exports : public DatabaseTest {
protected:
    void SetUp() override {
        sqlite("db");
        // The SQL is passed as a value and not inside a script, so its quotes and backslash need
        // no script quoting.
        invoke(
            u"DBExec",
            {Value::Text(u"db"),
             Value::Text(kw::values::u16(
                 "create table t(id integer, name varchar(30), note text, born date, stamp timestamp, ok boolean, "
                 "big bigint, data blob); "
                 "insert into t values(1, 'say \"hi\"', 'ab' || char(13,10) || 'cd' || char(10) || 'tab' || char(9) || "
                 "'\\', '2024-01-31', '2024-01-31 23:59:58', 1, 5, x'00ff10'); "
                 "insert into t(id) values(null); "
                 "insert into t(id, name) values(3, 'Ünï 中')"))});
    }
    // The file a link names, read whole.
    std::string linked(const std::string& link, const std::string& extension) {
        // `m` points into `link`, which outlives it here. The extension must start with a dot,
        // which the backslash before it in the pattern escapes, and \1 demands that the link's
        // text repeat the file name.
        std::smatch m;
        std::regex shape("<a href=\"/cache/(\\d{14}(_\\d+)?\\" + extension + ")\">\\1</a>");
        // EXPECT is used because ASSERT cannot return from a function with a result; a link that
        // does not match yields an empty path.
        EXPECT_TRUE(std::regex_match(link, m, shape)) << link;
        return m.empty() ? std::string() : (root_ / "cache" / m[1].str()).string();
    }
};

TEST_F(Exports, DatasetJsonReadsBackAsTheSameDataset) {
    // "id is null" sorts as 0 or 1, so the NULL row comes last and the rows are 1, 3, NULL.
    std::string json = run("<?DBQueryToJSON('db','select id, name, ok, big from t order by id is null, id')?>");
    Value back = kw::values::readJSON(json);
    const auto* ds = back.asDataSet();
    ASSERT_NE(ds, nullptr) << json;
    EXPECT_EQ(ds->fieldDefs()[1].name, u"name");
    EXPECT_EQ(ds->fieldDefs()[1].size, 30);
    EXPECT_EQ(ds->fieldDefs()[2].type, kw::values::ft_Boolean);
    ASSERT_EQ(ds->GetRowCount(), 3);
    EXPECT_EQ(ds->Cell(0, 1).GetText(), u"say \"hi\"");
    EXPECT_EQ(ds->Cell(1, 1).GetText(), u"Ünï 中");
    // NULLs at the end of a row are left out: the row with id 3 stops after its name, and the
    // all-NULL row shrinks to a bare null.
    EXPECT_NE(json.find("\"\\/dsrows\":[[1,\"say \\\"hi\\\"\",true,5],[3,\"\\u00dcn\\u00ef \\u4e2d\"],null]"),
              std::string::npos)
        << json;
    EXPECT_NE(run("<?DBQueryToJSON('db','select id from t where 0')?>").find("\"\\/dsrows\":[]}"), std::string::npos);
}

TEST_F(Exports, RowObjectsParseWithPythonsJson) {
    std::string json = run("<?DBQueryToJSOND('db','select * from t order by rowid')?>");
    std::filesystem::path file = root_ / "rows.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file) << json;
    // repr keeps line breaks, tabs and the empty string visible in the one-line output.
    std::string checked = shell(
        "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); "
        "print(r[0][\"name\"], repr(r[0][\"note\"]), r[0][\"born\"], r[0][\"stamp\"], r[0][\"ok\"], r[0][\"id\"], "
        "r[0][\"big\"], repr(r[0][\"data\"])); "
        "print(r[1][\"id\"], r[1][\"ok\"], repr(r[1][\"big\"]), r[1][\"stamp\"], repr(r[1][\"data\"]), "
        "r[2][\"name\"])' " +
        file.string());
    // NULLs differ by field type: integer and boolean become None, while the bigint and the blob
    // become empty texts and the timestamp becomes 1899-12-30 00:00:00. AP8Q is base64 for the
    // bytes 00 ff 10.
    EXPECT_EQ(checked,
              "say \"hi\" 'ab\\r\\ncd\\ntab\\t\\\\' 2024-01-31 2024-01-31 23:59:58 True 1 5 'AP8Q'\n"
              "None None '' 1899-12-30 00:00:00 '' Ünï 中\n");
    EXPECT_EQ(run("<?DBQueryToJSOND('db','select * from t where 0')?>"), "");
}

TEST_F(Exports, TextFileReadsBackWithPythonsCsv) {
    std::string link = run("<?DBQueryToTxt('db','select id, name, born from t order by rowid')?>");
    std::string file = linked(link, ".txt");
    // Fields are joined by "| " and each row ends in a lone carriage return. A NULL is an empty
    // field, so the all-NULL row is just its two separators.
    EXPECT_EQ(readFile(file), "1| say \"hi\"| 2024-01-31\r| | \r3| Ünï 中| \r");
    // newline="" stops Python from translating the carriage returns, and QUOTE_NONE leaves the
    // quotes around hi as data. The space after each bar stays part of the next field.
    std::string rows = shell(
        "python3 -c 'import csv,sys; "
        "[print(r) for r in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"), "
        "delimiter=\"|\", quoting=csv.QUOTE_NONE, lineterminator=\"\\r\")]' " +
        file);
    EXPECT_EQ(rows, "['1', ' say \"hi\"', ' 2024-01-31']\n['', ' ', ' ']\n['3', ' Ünï 中', ' ']\n");
    EXPECT_EQ(run("<?DBQueryToTxt('db','select id from t where 0')?>"), "No data available!");
}

TEST_F(Exports, TwoExportsInOneSecondKeepBothAndTheCacheFolderComesBack) {
    // The fixture created this folder, so the first export has to make it again before it can
    // write.
    std::filesystem::remove_all(root_ / "cache");
    std::string first = run("<?DBQueryToTxt('db','select id from t where id = 1')?>");
    std::string second = run("<?DBQueryToTxt('db','select id from t where id = 3')?>");
    std::string a = linked(first, ".txt"), b = linked(second, ".txt");
    ASSERT_NE(a, b);
    EXPECT_EQ(readFile(a), "1\r");
    EXPECT_EQ(readFile(b), "3\r");
    // Within one second the second export takes the name with "_2".
    std::string stemA = std::filesystem::path(a).stem().string(), stemB = std::filesystem::path(b).stem().string();
    // The first 14 characters are the time stamp. If the clock moved on between the exports, the
    // names differ by time alone and there is no suffix to check.
    if (stemB.substr(0, 14) == stemA) {
        EXPECT_EQ(stemB, stemA + "_2");
    }
}

TEST_F(Exports, WorkbookHoldsTheRowsAsTextCellsWithGrowingWidths) {
    std::string link = run("<?DBQueryToExcel('db','select id, name, note from t order by rowid')?>");
    std::string file = linked(link, ".xlsx");
    // An empty path would make the unzip commands below fail with a misleading error, so the test
    // stops here.
    ASSERT_FALSE(file.empty());
    std::string workbook = shell("unzip -p " + file + " xl/workbook.xml");
    EXPECT_NE(workbook.find("name=\"Export\""), std::string::npos);
    std::string sheet = shell("unzip -p " + file + " xl/worksheets/sheet1.xml");
    // The first data row is sheet row 2, so B2 is the name in the first record and B3 the NULL of
    // the second.
    EXPECT_NE(sheet.find("<c r=\"B2\" s=\"2\" t=\"inlineStr\"><is><t>say \"hi\"</t></is>"), std::string::npos)
        << sheet.substr(0, 2000);
    EXPECT_NE(sheet.find("<c r=\"A2\""), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"B3\" s="), std::string::npos);  // a styled empty cell for the NULL
    // Column C grew to its longest value (12 characters; the file stores the width
    // converted); A and B, whose values are shorter than the default, kept it.
    EXPECT_NE(sheet.find("<cols><col min=\"3\" max=\"3\" width=\"12.7109375\" customWidth=\"1\"/></cols>"),
              std::string::npos)
        << sheet.substr(0, 600);
    std::string styles = shell("unzip -p " + file + " xl/styles.xml");
    EXPECT_NE(styles.find("FFFF8C00"), std::string::npos);
    EXPECT_NE(styles.find("FFFFFFCD"), std::string::npos);
    EXPECT_EQ(run("<?DBQueryToExcel('db','select id from t where 0')?>"), "No data available!");
    // Nothing of the export is left beside it under a temporary name.
    for (const auto& e : std::filesystem::directory_iterator(root_ / "cache"))
        EXPECT_EQ(e.path().filename().string().rfind(".kw-", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace kw::functions::database::testing
