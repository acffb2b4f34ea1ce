// DBConn, DBExec and DBQuery on SQLite files: the designed messages, the registry,
// parameters bound and never spliced, the result copy with its field types and
// NULLs, and driver errors wrapped with the function's label.
#include <atomic>
#include <thread>
#include <vector>

#include "database_test_support.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/dataset.hpp"

namespace kw::functions::database::testing {
namespace {

using kw::values::Value;

class Statements : public DatabaseTest {};

// Table of calls and their exact messages. The connection 'a' is never defined, yet the calls
// using it report a parameter error, so the arguments are checked before the definition is looked
// up.
TEST_F(Statements, ParameterErrorsAndMissingDefinitions) {
    // The cases cover too few and too many arguments, a number in place of the connection name and
    // a number in place of the SQL. The lookups with 'nodb' and 'NoDb' both report NODB, as the
    // name is upper-cased first.
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"DBConn('a')",
         "ES:DBConn:Parameter error! format:dbconn(name,params); "
         "example:dbconn('mydb','DriverID=MSAcc;Database=c:\\db.mdb');"},
        {"DBConn('a','b','c')",
         "ES:DBConn:Parameter error! format:dbconn(name,params); "
         "example:dbconn('mydb','DriverID=MSAcc;Database=c:\\db.mdb');"},
        {"DBExec('a')",
         "ES:DBExec:Parameter error! format:dbexec(conn,sql[,P1,...,Pn]); "
         "example:dbexec('mydb','update tuser set fuser=:p1 where fid=1','admin');"},
        {"DBQuery(1,'x')",
         "ES:DBQuery:Parameter error! format:dbquery(conn,sql[,P1,...,Pn]); "
         "example:dbquery('mydb','select * from tuser where fname=:p1','admin');"},
        {"DBQueryToJSON('a')",
         "ES:DBQueryToJSON:Parameter error! format:dbquerytojson(conn,sql[,P1,...,Pn]); "
         "example:dbquerytojson('mydb','select * from tuser where fname=:p1','admin');"},
        {"DBQueryToJSOND('a',2)",
         "ES:DBQueryToJSOND:Parameter error! format:dbquerytojsond(conn,sql[,P1,...,Pn]); "
         "example:dbquerytojsond('mydb','select * from tuser where fname=:p1','admin');"},
        {"DBQueryToTxt()",
         "ES:DBQueryToTxt:Parameter error! format:dbquerytotxt(conn,sql[,P1,...,Pn]); "
         "example:dbquerytotxt('mydb','select * from tuser where fname=:p1','admin');"},
        {"DBQueryToExcel('a')",
         "ES:DBQueryToExcel:Parameter error! format:dbquerytoexcel(conn,sql[,P1,...,Pn]); "
         "example:dbquerytoexcel('mydb','select * from tuser where fname=:p1','admin');"},
        {"DBExec('nodb','x')", "ES:DBExec:The connection definition does not exist - NODB"},
        {"DBQuery('NoDb','x')", "ES:DBQuery:The connection definition does not exist - NODB"},
        {"DBQueryToJSON('nodb','x')", "ES:DBQueryToJSON:The connection definition does not exist - NODB"},
        {"DBQueryToJSOND('nodb','x')", "ES:DBQueryToJSOND:The connection definition does not exist - NODB"},
        {"DBQueryToTxt('nodb','x')", "ES:DBQueryToTxt:The connection definition does not exist - NODB"},
        {"DBQueryToExcel('nodb','x')", "ES:DBQueryToExcel:The connection definition does not exist - NODB"},
    };
    // An error that ends a script appears in its output behind "ERROR: ", so the table holds the
    // messages without that prefix.
    for (const Case& c : cases) EXPECT_EQ(run(std::string("<?") + c.call + "?>"), std::string("ERROR: ") + c.message);
}

// A second DBConn for a name that differs only in case answers F and changes nothing. Which
// database file exists after the first statement shows which definition was used.
TEST_F(Statements, NamesAreUpperCasedAndTheFirstDefinitionStays) {
    sqlite("mydb");
    EXPECT_EQ(run("<?DBConn('MYDB','DriverID=SQLite;Database=.\\other.db')?>"), "F");
    EXPECT_EQ(run("<?DBExec('MyDb','create table t(a)')?>"), "T");
    EXPECT_TRUE(std::filesystem::exists(root_ / "mydb.db"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "other.db"));
    // The refused definition must not have become the most recent one either.
    EXPECT_EQ(state_.registry.mostRecent()->name(), u"MYDB");
}

// Eight threads define the same 50 names, race0 to race49, each with its own file, which makes 400
// calls. Looking for a name and adding it must be one step in the registry: otherwise two threads
// could both find it missing and both be told T.
TEST_F(Statements, ConcurrentDBConnOfOneNameAddsItOnce) {
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) {
                Value v = invoke(u"DBConn", {Value::Text(u"race" + kw::values::u16(std::to_string(k))),
                                             Value::Text(u"DriverID=SQLite;Database=.\\r" +
                                                         kw::values::u16(std::to_string(i)) + u".db")});
                // DBConn returns true only to the caller whose definition was added, so the total
                // must equal the number of names.
                if (v.GetBoolean()) ++added;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(added.load(), 50);
    EXPECT_EQ(state_.registry.size(), 50u);
}

// DBConn accepts unknown, unavailable and even absent drivers with T; the complaint comes from the
// first statement that uses the definition.
TEST_F(Statements, DriverIDsAreFoldedAndUnavailableOnesSaySo) {
    // Blanks around and inside the value and its letter case are ignored, so this reaches the
    // SQLite driver.
    ASSERT_EQ(run("<?DBConn('a','DriverID= sq Lite ;Database=.\\a.db')?>"), "T");
    EXPECT_EQ(run("<?DBExec('a','select 1')?>"), "T");
    ASSERT_EQ(run("<?DBConn('m','DriverID=MongoDB;Server=x')?>"), "T");
    EXPECT_EQ(run("<?DBQuery('m','select 1')?>"), "ERROR: ES:DBQuery:Driver MongoDB is not available on this server");
    ASSERT_EQ(run("<?DBConn('u','DriverID=Nope')?>"), "T");
    EXPECT_EQ(run("<?DBExec('u','select 1')?>"), "ERROR: ES:DBExec:Unknown DriverID Nope");
    ASSERT_EQ(run("<?DBConn('n','Database=x.db')?>"), "T");
    EXPECT_EQ(run("<?DBExec('n','select 1')?>"), "ERROR: ES:DBExec:The connection definition has no DriverID");
}

TEST_F(Statements, ParametersAreBoundNeverSpliced) {
    sqlite("db");
    ASSERT_EQ(run("<?DBExec('db','create table t(id integer primary key, a text, b text)')?>"), "T");
    // Spliced into the insert, this would close the quoted value and drop the table. As a bound
    // value it is stored and later compared like any other text.
    const std::string hostile = "x'); drop table t; --";
    // The number 5 goes into a text column and is therefore read back as the text "5" below.
    ASSERT_EQ(run("<?DBExec('db','insert into t(a,b) values(:p1,:p2)',\"" + hostile + "\",5)?>"), "T");
    // :p1 inside a quoted text is no marker; :p2 before :p1 takes the fourth argument.
    Value d = invoke(u"DBQuery",
                     {Value::Text(u"db"), Value::Text(u"select a, ':p1' as lit, b from t where b = :p2 and a = :p1"),
                      Value::Text(kw::values::u16(hostile)), Value::LargeInt(5), Value::Text(u"extra")});
    const auto* ds = d.asDataSet();
    ASSERT_NE(ds, nullptr);
    // The single row shows three things at once: the table survived, both values matched, and the
    // surplus argument "extra" was ignored.
    ASSERT_EQ(ds->GetRowCount(), 1);
    EXPECT_EQ(ds->Cell(0, 0).GetText(), kw::values::u16(hostile));
    EXPECT_EQ(ds->Cell(0, 1).GetText(), u":p1");
    EXPECT_EQ(ds->Cell(0, 2).GetText(), u"5");
    // A null argument binds the empty text; a marker without an argument fails.
    Value n =
        invoke(u"DBQuery", {Value::Text(u"db"), Value::Text(u"select length(:p1) as n, :p1 is null as nul"), Value()});
    // Had the argument been bound as NULL, length would give NULL here and "is null" would give 1.
    EXPECT_EQ(n.asDataSet()->Cell(0, 0).GetLargeInt(), 0);
    EXPECT_EQ(n.asDataSet()->Cell(0, 1).GetLargeInt(), 0);
    // Parameters are numbered from the first argument after the SQL, so the single 1 serves :p1
    // and nothing is left for :p2.
    EXPECT_EQ(run("<?DBQuery('db','select :p1, :p2', 1)?>"), "ERROR: ES:DBQuery:No value for parameter p2");
}

// SQLite columns carry only a declared type text, so this fixes how each declaration maps to a
// field type, a size and the required flag, and how the cells are converted to match.
TEST_F(Statements, ResultCopyKeepsTypesSizesRequiredAndNulls) {
    sqlite("db");
    // One DBExec runs all three statements. The second insert gives only the name, which leaves
    // columns 2 to 8 NULL in that row.
    ASSERT_EQ(run("<?DBExec('db',\"create table t(id integer primary key autoincrement, name varchar(50) not null, "
                  "price decimal(10,2), born date, seen datetime, flag boolean, big bigint, data blob, note text); "
                  "insert into t(name,price,born,seen,flag,big,data,note) values "
                  "('ann', 12.5, '2024-03-07', '2024-03-07 09:05:30.250', 1, 9000000000, x'00ff', null); "
                  "insert into t(name) values ('bob')\")?>"),
              "T");
    // The expression column "two" has no declared type, and it is expected as a 64-bit integer.
    Value d = invoke(u"DBQuery", {Value::Text(u"db"), Value::Text(u"select *, 1+1 as two from t order by id")});
    const auto* ds = d.asDataSet();
    ASSERT_NE(ds, nullptr);
    // The size is the declared length for varchar(50) and the precision for decimal(10,2). The id
    // counts as required although its declaration does not say "not null".
    struct Field {
        const char16_t* name;
        kw::values::TKwFieldTypes type;
        int32_t size;
        bool required;
    } expected[] = {
        {u"id", kw::values::ft_AutoInc, 0, true},     {u"name", kw::values::ft_WideString, 50, true},
        {u"price", kw::values::ft_FMTBcd, 10, false}, {u"born", kw::values::ft_Date, 0, false},
        {u"seen", kw::values::ft_DateTime, 0, false}, {u"flag", kw::values::ft_Boolean, 0, false},
        {u"big", kw::values::ft_Largeint, 0, false},  {u"data", kw::values::ft_Blob, 0, false},
        {u"note", kw::values::ft_WideMemo, 0, false}, {u"two", kw::values::ft_Largeint, 0, false},
    };
    ASSERT_EQ(ds->GetFieldCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& f = ds->fieldDefs()[i];
        EXPECT_EQ(f.name, expected[i].name);
        EXPECT_EQ(f.type, expected[i].type) << i;
        EXPECT_EQ(f.size, expected[i].size) << i;
        EXPECT_EQ(f.required, expected[i].required) << i;
    }
    ASSERT_EQ(ds->GetRowCount(), 2);
    EXPECT_EQ(ds->Cell(0, 0).kind(), kw::values::kw_Integer);
    EXPECT_EQ(ds->Cell(0, 2).GetFloat(), 12.5);
    EXPECT_EQ(ds->Cell(0, 3).kind(), kw::values::kw_DateTime);
    // The milliseconds must survive the conversion, and JSON puts a T between date and time.
    EXPECT_EQ(ds->Cell(0, 4).toJSON(), "\"2024-03-07T09:05:30.250\"");
    EXPECT_EQ(ds->Cell(0, 5).kind(), kw::values::kw_Boolean);
    EXPECT_EQ(ds->Cell(0, 6).GetLargeInt(), 9000000000);
    EXPECT_EQ(ds->Cell(0, 7).kind(), kw::values::kw_ByteStream);
    // The length is given because the first byte is zero and would end the literal at once.
    EXPECT_EQ(*ds->Cell(0, 7).bytesPtr(), std::string("\x00\xff", 2));
    EXPECT_TRUE(ds->Cell(0, 8).isNull());
    EXPECT_EQ(ds->Cell(0, 9).GetLargeInt(), 2);
    // The second row's NULL columns are not set.
    EXPECT_EQ(ds->Cell(1, 1).GetText(), u"bob");
    // Stops before column 9, the computed one, which has a value in every row.
    for (size_t i = 2; i <= 8; ++i) EXPECT_TRUE(ds->Cell(1, i).isNull()) << i;

    // The condition is never true, so there are no rows, but the field definitions must still
    // arrive.
    Value empty = invoke(u"DBQuery", {Value::Text(u"db"), Value::Text(u"select id, name from t where 0")});
    EXPECT_EQ(empty.asDataSet()->GetFieldCount(), 2u);
    EXPECT_EQ(empty.asDataSet()->GetRowCount(), 0);
}

// The driver's text follows the label unchanged, so these comparisons depend on SQLite's own
// wording.
TEST_F(Statements, DriverErrorsAreWrappedWithTheLabel) {
    sqlite("db");
    EXPECT_EQ(run("<?DBExec('db','selec 1')?>"), "ERROR: ES:DBExec:near \"selec\": syntax error");
    EXPECT_EQ(run("<?DBQuery('db','select * from missing')?>"), "ERROR: ES:DBQuery:no such table: missing");
    // SQLite creates a missing file but not missing folders. The definition is still accepted, and
    // opening fails at the first statement.
    ASSERT_EQ(run("<?DBConn('bad','DriverID=SQLite;Database=.\\no\\such\\folder\\x.db')?>"), "T");
    EXPECT_EQ(run("<?DBExec('bad','select 1')?>"), "ERROR: ES:DBExec:unable to open database file");
}

// The same queries run under a small and a large budget, so a failure under the small one can be
// put down to memory and not to the query.
TEST_F(Statements, AQueryResultCountsAgainstTheRunsMemoryBudget) {
    sqlite("db");
    ASSERT_EQ(run("<?DBExec('db','create table t(id integer primary key, a text)')?>"), "T");
    ASSERT_EQ(run("<?DBExec('db',\"with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000) "
                  "insert into t select i, 'a text of thirty characters..' from n\")?>"),
              "T");
    // 4 MiB is 4194304 bytes, about 21 for each of the 200000 rows. Even the query for the id
    // alone must go over this, so the charge has to cover the cells themselves and not just their
    // text.
    constexpr uint64_t kSmall = 4 << 20;
    for (const char* query : {"select * from t", "select id from t"}) {
        SCOPED_TRACE(query);
        kw::script::RunScope small;
        small.setMemoryBudget(kSmall);
        // The result is kept in a variable, and 'kept' is printed only if the run gets past the
        // query.
        std::string out = run(std::string("<?$d := DBQuery('db','") + query + "'); 'kept'?>", &small);
        EXPECT_TRUE(out.ends_with("Maximum script memory exceeded.")) << out;
        // A charge that would exceed the budget must be refused without being added to the total.
        EXPECT_LE(small.charged(), kSmall);
        // A fresh scope starts with its own count. 256 MiB allows over 1300 bytes a row, so both
        // queries fit.
        kw::script::RunScope enough;
        enough.setMemoryBudget(256 << 20);
        EXPECT_EQ(run(std::string("<?$d := DBQuery('db','") + query + "'); 'kept'?>", &enough), "kept");
    }
    // The text built from a result counts too; an export streamed into a file does not.
    kw::script::RunScope small;
    small.setMemoryBudget(kSmall);
    EXPECT_TRUE(run("<?$j := DBQueryToJSON('db','select * from t'); 'kept'?>", &small)
                    .ends_with("Maximum script memory exceeded."));
    kw::script::RunScope exporting;
    exporting.setMemoryBudget(kSmall);
    // The same table under the same 4 MiB succeeds and yields a path in the cache folder, which
    // works only as long as the export does not hold all rows as a charged result.
    EXPECT_NE(run("<?DBQueryToTxt('db','select * from t')?>", &exporting).find("/cache/"), std::string::npos);
}

}  // namespace
}  // namespace kw::functions::database::testing
