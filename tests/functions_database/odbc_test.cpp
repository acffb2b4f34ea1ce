// The ODBC family through unixODBC with the SQLite ODBC driver: the definition
// turned into a connection string, parameters bound, column types and the NOT NULL
// flags (taken from SQL_DESC_NULLABLE: this driver's SQLDescribeCol calls every
// column nullable), NULLs, and a missing ODBC driver reported with the label.
#include "database_test_support.hpp"
#include "kw/values/dataset.hpp"

namespace kw::functions::database::testing {
namespace {

using kw::values::Value;

class Odbc : public DatabaseTest {};

TEST_F(Odbc, SqliteThroughTheOdbcDriver) {
    ASSERT_EQ(run("<?DBConn('o','DriverID=ODBC;ODBCDriver=SQLite3;Database=.\\odbc.db')?>"), "T");
    ASSERT_EQ(
        run("<?DBExec('o','create table p(id integer not null, name varchar(20) not null, born date, note text)')?>"),
        "T");
    ASSERT_EQ(run("<?DBExec('o','insert into p values(:p1, :p2, :p3, null)', 7, \"O'Neil Zoë\", '2024-03-07')?>"), "T");
    Value d = invoke(u"DBQuery",
                     {Value::Text(u"o"), Value::Text(u"select * from p where name = :p1"), Value::Text(u"O'Neil Zoë")});
    const auto* ds = d.asDataSet();
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->GetRowCount(), 1);
    EXPECT_EQ(ds->fieldDefs()[0].type, kw::values::ft_Integer);
    EXPECT_EQ(ds->fieldDefs()[1].type, kw::values::ft_WideString);
    EXPECT_EQ(ds->fieldDefs()[1].size, 20);
    EXPECT_TRUE(ds->fieldDefs()[0].required);
    EXPECT_TRUE(ds->fieldDefs()[1].required);
    EXPECT_FALSE(ds->fieldDefs()[2].required);
    EXPECT_EQ(ds->Cell(0, 0).GetLargeInt(), 7);
    EXPECT_EQ(ds->Cell(0, 1).GetText(), u"O'Neil Zoë");
    EXPECT_EQ(ds->Cell(0, 2).toJSON(), "\"2024-03-07\"");
    EXPECT_TRUE(ds->Cell(0, 3).isNull());
    // ODBC connections are not pooled unless asked.
    EXPECT_EQ(state_.pools.openCount(), 0u);
}

TEST_F(Odbc, AnEngineWithoutItsOdbcDriverSaysSo) {
    ASSERT_EQ(run("<?DBConn('acc','DriverID=MSAcc;Database=c:\\db.mdb;Password=S3cret')?>"), "T");
    std::string out = run("<?DBQuery('acc','select 1')?>");
    EXPECT_EQ(out.rfind("ERROR: ES:DBQuery:", 0), 0u) << out;
    EXPECT_NE(out.find("Microsoft Access Driver"), std::string::npos) << out;
    EXPECT_EQ(out.find("S3cret"), std::string::npos);
    ASSERT_EQ(run("<?DBConn('bare','DriverID=ODBC;Database=x')?>"), "T");
    EXPECT_EQ(run("<?DBExec('bare','select 1')?>"),
              "ERROR: ES:DBExec:The ODBC definition names neither ODBCDriver nor DSN");
}

}  // namespace
}  // namespace kw::functions::database::testing
