// Every column type each server driver maps, one row each: the field type, and
// the value's JSON form as the dataset stores it (texts, numbers, date-times,
// byte streams). Runs against the servers the test command starts; skips by hand
// without them.
#include <cstdlib>

#include "database_test_support.hpp"
#include "kw/values/dataset.hpp"

namespace kw::functions::database::testing {
namespace {

using kw::values::Value;
using namespace kw::values;

// One column of the test table and what reading it back must give. The place in the list is the
// column number, and `literal` goes into the SQL unchanged, so a text case brings its own quotes.
struct TypeCase {
    const char* column;   // declared column type
    const char* literal;  // the value inserted, as SQL
    TKwFieldTypes type;
    const char* json;  // the stored value's JSON form
};

// The fixture gives each test its own database state and server root, but the table lives on an
// external server and outlasts the test.
class ColumnTypes : public DatabaseTest {
protected:
    // Creates one table with a column per case, inserts one row, reads it back.
    void check(const char* driver, const char* variable, const std::vector<TypeCase>& cases) {
        const char* address = std::getenv(variable);
        // The skip returns from `check` alone, as a failed ASSERT below does. The tests do nothing
        // after calling it, so nothing runs on a half-prepared table.
        if (!address) GTEST_SKIP() << variable << " is not set (scripts/test.sh sets it)";
        // The variable's text follows "DriverID=...;" directly, so it must hold the remaining
        // definition parameters in the same `name=value;` form.
        ASSERT_TRUE(invoke(u"DBConn", {Value::Text(u"db"),
                                       Value::Text(kw::values::u16(std::string("DriverID=") + driver + ";" + address))})
                        .GetBoolean());
        std::string create = "create table kw_all_types(", insert = "insert into kw_all_types values(";
        // Columns are named by position, so a type may be listed twice, as "integer" is for its
        // NULL case. The first two PostgreSQL cases give "(c0 boolean, c1 smallint" and
        // "values(true, -7"; the closing parenthesis is added when the statements run.
        for (size_t i = 0; i < cases.size(); ++i) {
            create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].column;
            insert += (i ? ", " : "") + std::string(cases[i].literal);
        }
        // The order matters: a table left by an earlier run has to go before the create, or its
        // old columns would make the create fail.
        for (const std::string& sql : {std::string("drop table if exists kw_all_types"), create + ")", insert + ")"})
            ASSERT_TRUE(invoke(u"DBExec", {Value::Text(u"db"), Value::Text(kw::values::u16(sql))}).GetBoolean()) << sql;
        Value d = invoke(u"DBQuery", {Value::Text(u"db"), Value::Text(u"select * from kw_all_types")});
        const auto* ds = d.asDataSet();
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(ds->GetRowCount(), 1);
        // Both counts are asserted first because the loop indexes the field definitions and row 0
        // by case number.
        ASSERT_EQ(ds->GetFieldCount(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            // The type is checked apart from the value, since different types can share a JSON
            // form: -7 reads the same from a smallint and a tinyint.
            EXPECT_EQ(int(ds->fieldDefs()[i].type), int(cases[i].type)) << cases[i].column;
            EXPECT_EQ(ds->Cell(0, i).toJSON(), cases[i].json) << cases[i].column;
        }
    }
};

TEST_F(ColumnTypes, PostgreSQL) {
    check("PostgreSQL", "KW_TEST_PG",
          {
              {"boolean", "true", ft_Boolean, "true"},
              {"smallint", "-7", ft_Smallint, "-7"},
              {"integer", "2147483647", ft_Integer, "2147483647"},
              {"bigint", "-9000000000", ft_Largeint, "-9000000000"},
              {"oid", "4000000000", ft_LongWord, "4000000000"},
              {"real", "0.5", ft_Single, "0.5"},
              {"double precision", "-1.25e10", ft_Float, "-12500000000"},
              {"numeric(12,3)", "123456.789", ft_FMTBcd, "123456.789"},
              {"money", "1234.5", ft_Currency, "1234.5"},
              {"char(4)", "'ab'", ft_FixedWideChar, "\"ab  \""},
              {"varchar(9)", "'Zoë'", ft_WideString, "\"Zo\\u00eb\""},
              {"text", "'a\"b'", ft_WideMemo, "\"a\\\"b\""},
              {"bytea", "'\\x00ff'", ft_Blob, "\"\\/base64\\/AP8=\""},
              {"date", "'2024-02-29'", ft_Date, "\"2024-02-29\""},
              {"time", "'23:59:58.5'", ft_Time, "\"23:59:58.500\""},
              {"timestamp", "'2024-03-07 09:05:30'", ft_DateTime, "\"2024-03-07T09:05:30\""},
              {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", ft_Guid, "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
              {"jsonb", "'{\"a\": 1}'", ft_WideMemo, "\"{\\\"a\\\": 1}\""},
              {"integer", "null", ft_Integer, "null"},
          });
}

// Signedness picks the type here: 200 does not fit a signed tinyint, so the unsigned column maps
// to ft_Byte. Unlike PostgreSQL's, the char(4) value arrives without padding. The same bytes 00 ff
// are stored as a text of two characters from varbinary, but as a base64 stream from blob.
TEST_F(ColumnTypes, MariaDB) {
    check("MySQL", "KW_TEST_MYSQL",
          {
              {"tinyint", "-7", ft_Shortint, "-7"},
              {"tinyint unsigned", "200", ft_Byte, "200"},
              {"smallint", "-300", ft_Smallint, "-300"},
              {"mediumint", "70000", ft_Integer, "70000"},
              {"int", "-2147483648", ft_Integer, "-2147483648"},
              {"int unsigned", "4000000000", ft_LongWord, "4000000000"},
              {"bigint", "9000000000", ft_Largeint, "9000000000"},
              {"float", "0.5", ft_Single, "0.5"},
              {"double", "-1.25e10", ft_Float, "-12500000000"},
              {"decimal(12,3)", "123456.789", ft_FMTBcd, "123456.789"},
              {"char(4) character set utf8mb4", "'ab'", ft_FixedWideChar, "\"ab\""},
              {"varchar(9) character set utf8mb4", "'Zoë'", ft_WideString, "\"Zo\\u00eb\""},
              {"text", "'a\"b'", ft_WideMemo, "\"a\\\"b\""},
              {"varbinary(4)", "x'00ff'", ft_VarBytes, "\"\\u0000\\u00ff\""},
              {"blob", "x'00ff'", ft_Blob, "\"\\/base64\\/AP8=\""},
              {"date", "'2024-02-29'", ft_Date, "\"2024-02-29\""},
              {"time", "'23:59:58'", ft_Time, "\"23:59:58\""},
              {"datetime", "'2024-03-07 09:05:30'", ft_DateTime, "\"2024-03-07T09:05:30\""},
              {"timestamp null", "'2024-03-07 09:05:30'", ft_TimeStamp, "\"2024-03-07T09:05:30\""},
              {"year", "2024", ft_Smallint, "2024"},
              {"int", "null", ft_Integer, "null"},
          });
}

}  // namespace
}  // namespace kw::functions::database::testing
