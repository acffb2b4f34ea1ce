// The drivers and the XLSX export when their library cannot be loaded: the
// statement fails through its usual message, naming the library and the loader's
// reason (no server is reached), and works again once the library can be loaded.
#include "database_test_support.hpp"
#include "functions/database/mariadb_library.hpp"
#include "functions/database/odbc_library.hpp"
#include "functions/database/pq_library.hpp"
#include "functions/database/sqlite_library.hpp"
#include "functions/database/xlsxwriter_library.hpp"

namespace kw::functions::database::testing {
namespace {

using kw::server::LibraryFileForTesting;
using kw::server::LibraryOpener;

constexpr char kNoSuchFile[] = "libkw-missing.so.1: cannot open shared object file: No such file or directory";

class MissingLibraries : public DatabaseTest {};

TEST_F(MissingLibraries, StatementsReportTheLibrary) {
    sqlite("db");
    ASSERT_EQ(run("<?DBExec('db','create table t(a text)')?>"), "T");
    ASSERT_EQ(run("<?DBExec('db',\"insert into t values('x')\")?>"), "T");
    ASSERT_EQ(run("<?DBConn('pg','DriverID=PostgreSQL;Server=127.0.0.1;Port=9;Password=secret')?>"), "T");
    ASSERT_EQ(run("<?DBConn('my','DriverID=MySQL;Server=127.0.0.1;Port=9;Password=secret')?>"), "T");
    ASSERT_EQ(run("<?DBConn('o','DriverID=ODBC;ODBCDriver=SQLite3;Database=.\\odbc.db')?>"), "T");
    const struct {
        LibraryOpener& library;
        const char* label;
        const char* script;
        const char* function;
    } cases[] = {
        {sqliteLibrary(), "libsqlite3",
         "<?DBConn('new','DriverID=SQLite;Database=.\\new.db')?><?DBExec('new','select 1')?>", "DBExec"},
        {pqLibrary(), "libpq", "<?DBExec('pg','select 1')?>", "DBExec"},
        {mariadbLibrary(), "libmariadb", "<?DBQuery('my','select 1')?>", "DBQuery"},
        {odbcLibrary(), "libodbc", "<?DBExec('o','select 1')?>", "DBExec"},
        {xlsxwriterLibrary(), "libxlsxwriter", "<?DBQueryToExcel('db','select a from t')?>", "DBQueryToExcel"},
    };
    for (const auto& c : cases) {
        LibraryFileForTesting missing(c.library, "libkw-missing.so.1");
        EXPECT_EQ(run(c.script),
                  std::string("ERROR: ES:") + c.function + ":" + c.label + " is not available: " + kNoSuchFile)
            << c.label;
    }
    // Loadable again: the SQLite file opens and the export is written.
    EXPECT_EQ(run("<?DBExec('new','select 1')?>"), "T");
    EXPECT_NE(run("<?DBQueryToExcel('db','select a from t')?>").find(".xlsx"), std::string::npos);
}

}  // namespace
}  // namespace kw::functions::database::testing
