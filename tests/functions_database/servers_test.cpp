// The database functions against the PostgreSQL and MariaDB servers the test
// command starts (scripts/lib/db-servers.sh): column types, sizes and NOT NULL
// flags, NULLs, a binary blob and a 10 MB text, driver errors, a wrong password, a
// server that is down, a statement stopped by the page's time limit, sessions
// reset between calls, and the servers' connection counts before and after a load
// run. Run by hand without the servers' variables, these tests skip; the test
// command always sets them, and a server it names that cannot be reached fails.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "database_test_support.hpp"
#include "kw/values/dataset.hpp"

namespace kw::functions::database::testing {
namespace {

using kw::values::Value;

// Everything in which the servers differ for the shared tests, apart from the long column types
// that the blob test picks by driver. The texts end up inside other quoting: countSql is put
// between double quotes on a shell command line, and sleepSql between single quotes in a script,
// so neither may contain its own surrounding quote.
struct Server {
    const char* driver;      // DriverID
    const char* variable;    // the definition text's environment variable
    // Holds the name of an environment variable, whose value is the command; serverConnections
    // looks it up.
    const char* admin;       // the administrator's SQL command
    const char* adminSql;    // its option that takes one statement
    const char* countSql;    // connections of the test user
    const char* sleepSql;    // a statement that runs for 30 s
    const char* sessionSet;  // sets a session variable
    const char* sessionGet;  // reads it back (NULL or empty when reset)
};

// PostgreSQL's set_config gets false so that the setting belongs to the session and not just to
// the transaction; a rollback alone would otherwise hide it. The true in current_setting makes an
// unknown setting read as NULL instead of raising an error.
const Server kServers[] = {
    {"PostgreSQL", "KW_TEST_PG", "KW_TEST_PG_ADMIN", "-c", "select count(*) from pg_stat_activity where usename = 'kw'",
     "select pg_sleep(30)", "select set_config('kw.marker', 'left', false)",
     "select current_setting('kw.marker', true) as v"},
    {"MySQL", "KW_TEST_MYSQL", "KW_TEST_MYSQL_ADMIN", "-e",
     "select count(*) from information_schema.processlist where user = 'kw'", "select sleep(30)",
     "set @marker = 'left'", "select @marker as v"},
};

// Each TEST_P below runs once per row of kServers, with the definition "db" already made and
// proved usable by SetUp.
class Servers : public DatabaseTest, public ::testing::WithParamInterface<Server> {
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the tests can rely on
    // "db".
    void SetUp() override {
        const char* text = std::getenv(GetParam().variable);
        if (!text) GTEST_SKIP() << GetParam().variable << " is not set (scripts/test.sh sets it)";
        address_ = text;
        define("db", address_);
        // DBConn only records the definition and succeeds even for a dead server, so it takes a
        // statement to find out whether the server answers.
        std::string probe = run("<?DBExec('db','select 1')?>");
        ASSERT_EQ(probe, "T") << GetParam().driver << " test server (" << address_ << ") is not reachable: " << probe;
    }
    // Passes the definition as values, so the address needs no escaping for script text. A name
    // keeps its first definition, so each changed address in a test needs a name of its own, or
    // the assertion fails.
    void define(const std::string& name, const std::string& address) {
        Value ok = invoke(u"DBConn",
                          {Value::Text(kw::values::u16(name)),
                           Value::Text(kw::values::u16("DriverID=" + std::string(GetParam().driver) + ";" + address))});
        ASSERT_TRUE(ok.GetBoolean());
    }
    // Calls DBQuery directly with the SQL as a value, which lets statements such as sessionSet
    // contain single quotes. PARAMS must hold the connection name, then the SQL, then the
    // arguments, the first of which is bound to :p1.
    Value query(const std::string& sql, std::initializer_list<Value> args = {}) {
        std::vector<Value> all{Value::Text(u"db"), Value::Text(kw::values::u16(sql))};
        all.insert(all.end(), args);
        auto call = kw::values::TKwFunctionInfo::create(u"DBQuery");
        kw::values::TKwArray* params = call->NewArray(u"PARAMS");
        for (const Value& v : all) params->Add(v);
        kw::script::TKwCommandInfo info;
        info.group = &group_;
        kw::values::TKwValue result;
        group_.Call_Execute(info, *call, result);
        return result.Get();
    }
    // The SQL goes into a double-quoted script text: single quotes are fine in it, double quotes
    // are not. A failed ASSERT leaves only this helper, and the calling test goes on.
    void exec(const std::string& sql) { ASSERT_EQ(run("<?DBExec('db',\"" + sql + "\")?>"), "T") << sql; }
    // Asks the server through its command line client and not through the pool, so that counting
    // opens no pooled connection.
    int64_t serverConnections() {
        std::string out = shell(std::string(std::getenv(GetParam().admin)) + " " + GetParam().adminSql + " \"" +
                                GetParam().countSql + "\"");
        // Reads the leading number of the output, so the client must print the bare count without
        // a heading; other text makes stoll throw, which fails the test.
        return std::stoll(out);
    }
    std::string address_;
};

// One table definition has to give the same field types on both servers, although their own type
// systems differ.
TEST_P(Servers, ColumnTypesSizesRequiredAndNulls) {
    exec("drop table if exists kw_types");
    exec(
        "create table kw_types(id integer not null, name varchar(40) not null, code char(3), price decimal(10,2), "
        "born date, ratio double precision, big bigint, note text)");
    exec("insert into kw_types values(1, 'Ann', 'abc', 12.50, '2024-03-07', 0.25, 9000000000, 'x')");
    // Names only the two NOT NULL columns, which leaves columns 2 to 7 NULL for the check at the
    // end.
    exec("insert into kw_types(id, name) values(2, 'Bob')");
    Value d = query("select * from kw_types where id >= :p1 order by id", {Value::LargeInt(1)});
    const auto* ds = d.asDataSet();
    ASSERT_NE(ds, nullptr);
    using namespace kw::values;
    // In the column order of the create table. The size is the length for varchar and char, the
    // precision for decimal(10,2), hence 10, and 0 for the rest.
    struct Field {
        TKwFieldTypes type;
        int32_t size;
        bool required;
    } expected[] = {{ft_Integer, 0, true},   {ft_WideString, 40, true}, {ft_FixedWideChar, 3, false},
                    {ft_FMTBcd, 10, false},  {ft_Date, 0, false},       {ft_Float, 0, false},
                    {ft_Largeint, 0, false}, {ft_WideMemo, 0, false}};
    ASSERT_EQ(ds->GetFieldCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ds->fieldDefs()[i].type, expected[i].type) << i;
        EXPECT_EQ(ds->fieldDefs()[i].size, expected[i].size) << i;
        EXPECT_EQ(ds->fieldDefs()[i].required, expected[i].required) << i;
    }
    ASSERT_EQ(ds->GetRowCount(), 2);
    EXPECT_EQ(ds->Cell(0, 0).kind(), kw_Integer);
    EXPECT_EQ(ds->Cell(0, 1).GetText(), u"Ann");
    EXPECT_EQ(ds->Cell(0, 3).GetFloat(), 12.5);
    EXPECT_EQ(ds->Cell(0, 4).toJSON(), "\"2024-03-07\"");
    EXPECT_EQ(ds->Cell(0, 5).GetFloat(), 0.25);
    // Above the 32-bit maximum of 2147483647, so a value cut to 32 bits on the way would show.
    EXPECT_EQ(ds->Cell(0, 6).GetLargeInt(), 9000000000);
    for (size_t i = 2; i < 8; ++i) EXPECT_TRUE(ds->Cell(1, i).isNull()) << i;
}

// The long text travels as a bound parameter and comes back through a query; the binary value is
// made on the server and only read back.
TEST_P(Servers, BlobsAndTenMegabyteTextsTravelWhole) {
    bool pg = std::string(GetParam().driver) == "PostgreSQL";
    exec("drop table if exists kw_long");
    exec(std::string("create table kw_long(id integer, body ") + (pg ? "text" : "longtext") + ", bin " +
         (pg ? "bytea" : "longblob") + ")");
    std::u16string big(10 * 1024 * 1024, u'x');
    // One character beyond ASCII takes two bytes in UTF-8, so the text is 10485760 UTF-16 units
    // but 10485761 bytes. Mixing up the two lengths would break the comparison below.
    big[12345] = u'é';
    Value ok = invoke(u"DBExec", {Value::Text(u"db"), Value::Text(u"insert into kw_long(id, body) values(1, :p1)"),
                                  Value::Text(big)});
    ASSERT_TRUE(ok.GetBoolean());
    // The bytes include a zero and values above 7f, so neither a zero-terminated copy nor a text
    // conversion would leave them intact.
    exec(pg ? "update kw_long set bin = decode('00ff7f80', 'hex')" : "update kw_long set bin = unhex('00FF7F80')");
    Value d = query("select body, bin from kw_long");
    ASSERT_EQ(d.asDataSet()->GetRowCount(), 1);
    std::u16string back = d.asDataSet()->Cell(0, 0).GetText();
    EXPECT_EQ(back.size(), big.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both ten-million-character texts
    // on a failure.
    EXPECT_TRUE(back == big);
    EXPECT_EQ(d.asDataSet()->fieldDefs()[1].type, kw::values::ft_Blob);
    // The explicit length is needed: the literal starts with a zero byte and would otherwise give
    // an empty string.
    EXPECT_EQ(*d.asDataSet()->Cell(0, 1).bytesPtr(), std::string("\x00\xff\x7f\x80", 4));
}

TEST_P(Servers, ErrorsWrongPasswordAndAServerThatIsDown) {
    std::string syntax = run("<?DBQuery('db','selec 1')?>");
    EXPECT_EQ(syntax.rfind("ERROR: ES:DBQuery:", 0), 0u) << syntax;
    EXPECT_NE(syntax.find("syntax"), std::string::npos) << syntax;

    std::string wrong = address_;
    // 13 is the length of "Password=kwpw". The address must contain exactly this text, as replace
    // throws when find returns npos.
    wrong.replace(wrong.find("Password=kwpw"), 13, "Password=Wr0ng-Secret");
    define("wrongpw", wrong);
    std::string denied = run("<?DBQuery('wrongpw','select 1')?>");
    EXPECT_EQ(denied.rfind("ERROR: ES:DBQuery:", 0), 0u) << denied;
    // PostgreSQL's message speaks of password authentication, MariaDB's of denied access.
    EXPECT_TRUE(denied.find("password") != std::string::npos || denied.find("Access denied") != std::string::npos)
        << denied;
    EXPECT_EQ(denied.find("Wr0ng-Secret"), std::string::npos);

    std::string down = address_;
    size_t port = down.find("Port=");
    // Replaces up to the next semicolon, for example "Port=5432;" becomes "Port=1;". If the port
    // is the last entry, find returns npos and the oversized count simply reaches to the end of
    // the text.
    down.replace(port, down.find(';', port) - port, "Port=1");
    define("down", down);
    std::string refused = run("<?DBExec('down','select 1')?>");
    EXPECT_EQ(refused.rfind("ERROR: ES:DBExec:", 0), 0u) << refused;
    EXPECT_EQ(refused.find("kwpw"), std::string::npos);
}

// The statement would take 30 seconds and the run is allowed one. Ending within 10 shows that it
// was interrupted and not waited for, and the last call shows that the definition still works
// afterwards.
TEST_P(Servers, ThePagesTimeLimitStopsARunningStatement) {
    auto started = std::chrono::steady_clock::now();
    std::string out = run(std::string("<?DBQuery('db','") + GetParam().sleepSql + "')?>", nullptr, 1);
    EXPECT_NE(out.find("Script Execution Time Limit exceeded."), std::string::npos) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run("<?DBQueryToJSOND('db','select 7 as n')?>"), "[{\"n\":7}]");
}

TEST_P(Servers, NoCallSeesAnotherCallsSession) {
    Value set = query(GetParam().sessionSet);
    Value got = query(GetParam().sessionGet);
    ASSERT_EQ(state_.pools.openCount(), 1u);  // the same connection served both calls
    const Value& v = got.asDataSet()->Cell(0, 0);
    // A custom PostgreSQL setting can read as empty text after a reset, while an unset MariaDB
    // variable is NULL, so both count as reset.
    EXPECT_TRUE(v.isNull() || v.GetText().empty()) << v.toJSON();
    // A temporary table lives as long as its session, so the select in the next call fails only if
    // the session was cleaned in between.
    EXPECT_EQ(run("<?DBExec('db','create temporary table kw_tmp(a integer)')?>"), "T");
    EXPECT_EQ(run("<?DBQuery('db','select * from kw_tmp')?>").rfind("ERROR: ES:DBQuery:", 0), 0u);
}

TEST_P(Servers, ConnectionCountsBeforeAndAfterALoadRun) {
    // Drops the connection that SetUp's probe left in the pool, so that it is not part of the
    // baseline.
    state_.pools.closeIdle();
    const int64_t before = serverConnections();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Gives every call its own number, for example thread 2 in round 7 sends 207.
                std::string out = run("<?DBQueryToJSOND('db','select :p1 as n'," + std::to_string(t * 100 + i) + ")?>");
                if (out.find("\"n\":") == std::string::npos) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Six threads with one call each at a time need six connections at most, however many of the
    // 240 calls they make.
    EXPECT_LE(serverConnections() - before, 6);
    state_.pools.closeIdle();
    // A server may take a moment to drop a closed session, so the count is polled, with up to a
    // second of sleeping in total.
    for (int i = 0; i < 50 && serverConnections() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(serverConnections(), before);
}

// The driver text becomes part of the test name, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(RealServers, Servers, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.driver); });

// A PostgreSQL restart under load: calls fail only while the server is down, and
// the pool's stale connections are replaced without restarting anything here.
class PostgresRestart : public DatabaseTest {};

TEST_F(PostgresRestart, ThePoolRecoversAfterTheServerRestarts) {
    const char* address = std::getenv("KW_TEST_PG");
    const char* ctl = std::getenv("KW_TEST_PG_CTL");
    if (!address || !ctl) GTEST_SKIP() << "KW_TEST_PG / KW_TEST_PG_CTL are not set (scripts/test.sh sets them)";
    ASSERT_EQ(run("<?DBConn('pg',\"DriverID=PostgreSQL;" + std::string(address) + "\")?>"), "T");
    ASSERT_EQ(run("<?DBQueryToJSOND('pg','select 1 as n')?>"), "[{\"n\":1}]");

    std::atomic<bool> stop{false};
    // Zero means that the restart has not finished yet.
    std::atomic<int64_t> upAgainAt{0};
    std::atomic<int> failuresAfter{0}, calls{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 3; ++t)
        load.emplace_back([&] {
            while (!stop) {
                // Taken before the call, so that a call already under way when the server came
                // back may still fail without being counted.
                auto at = std::chrono::steady_clock::now().time_since_epoch().count();
                std::string out = run("<?DBQueryToJSOND('pg','select 1 as n')?>");
                ++calls;
                int64_t up = upAgainAt.load();
                if (up && at > up && out != "[{\"n\":1}]") ++failuresAfter;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Fast mode disconnects the clients instead of waiting for them to leave, which is what makes
    // the pooled connections stale.
    shell(std::string(ctl) + " -m fast restart >/dev/null 2>&1");
    upAgainAt = std::chrono::steady_clock::now().time_since_epoch().count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The threads use the locals by reference, so they must be stopped and joined before the test
    // returns.
    stop = true;
    for (auto& t : load) t.join();
    // Guards against passing with a load that hardly ran.
    EXPECT_GT(calls.load(), 10);
    EXPECT_EQ(failuresAfter.load(), 0);
    EXPECT_EQ(run("<?DBQueryToJSOND('pg','select 2 as n')?>"), "[{\"n\":2}]");
}

// PostgreSQL through its ODBC driver: parameters, types and SQLCancel at the
// page's time limit.
class PostgresOdbc : public DatabaseTest {};

TEST_F(PostgresOdbc, QueriesAndTheTimeLimit) {
    const char* address = std::getenv("KW_TEST_PG");
    if (!address) GTEST_SKIP() << "KW_TEST_PG is not set (scripts/test.sh sets it)";
    ASSERT_EQ(run("<?DBConn('pgo',\"DriverID=ODBC;ODBCDriver=PostgreSQL Unicode;" + std::string(address) + "\")?>"),
              "T");
    // The number and the text are both bound: 41 + 1 gives 42, and the ë comes back as a JSON
    // escape.
    EXPECT_EQ(run("<?DBQueryToJSOND('pgo','select cast(:p1 as integer) + 1 as n, :p2 as t', 41, 'Zoë')?>"),
              "[{\"n\":42,\"t\":\"Zo\\u00eb\"}]");
    auto started = std::chrono::steady_clock::now();
    std::string out = run("<?DBExec('pgo','select pg_sleep(30)')?>", nullptr, 1);
    EXPECT_NE(out.find("Script Execution Time Limit exceeded."), std::string::npos) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The same for MariaDB: its pooled connections die with the server and are
// replaced after it is back.
class MariaDbRestart : public DatabaseTest {};

TEST_F(MariaDbRestart, ThePoolRecoversAfterTheServerRestarts) {
    const char* address = std::getenv("KW_TEST_MYSQL");
    const char* restart = std::getenv("KW_TEST_MYSQL_RESTART");
    if (!address || !restart)
        GTEST_SKIP() << "KW_TEST_MYSQL / KW_TEST_MYSQL_RESTART are not set (scripts/test.sh sets them)";
    ASSERT_EQ(run("<?DBConn('my',\"DriverID=MySQL;" + std::string(address) + "\")?>"), "T");
    std::vector<std::thread> warm;
    // The sleeps overlap, which forces the pool to open several connections; quick statements
    // could all be served by one.
    for (int t = 0; t < 3; ++t) warm.emplace_back([this] { run("<?DBQuery('my','select sleep(0.1)')?>"); });
    for (auto& t : warm) t.join();
    ASSERT_GE(state_.pools.openCount(), 2u);
    shell(std::string(restart));
    // There are more calls than the three connections the warm-up could have opened, and each must
    // succeed at once, so a dead connection has to be replaced within the call that meets it. The
    // restart command must therefore return only when the server is ready.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(run("<?DBQueryToJSOND('my','select 1 as n')?>"), "[{\"n\":1}]") << i;
}

}  // namespace
}  // namespace kw::functions::database::testing
