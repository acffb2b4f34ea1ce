// A PostgreSQL definition when libpq cannot be loaded: the statement fails through
// its usual message, naming the library and the loader's reason (no server is
// reached).
#include "database_test_support.hpp"
#include "functions/database/pq_library.hpp"

namespace kw::functions::database::testing {
namespace {

class MissingLibpq : public DatabaseTest {};

TEST_F(MissingLibpq, StatementsReportTheLibrary) {
    ASSERT_EQ(run("<?DBConn('pg','DriverID=PostgreSQL;Server=127.0.0.1;Port=9;Password=secret')?>"), "T");
    kw::server::LibraryFileForTesting missing(pqLibrary(), "libkw-missing.so.5");
    const std::string reason =
        "libpq is not available: libkw-missing.so.5: cannot open shared object file: No such file or directory";
    EXPECT_EQ(run("<?DBExec('pg','select 1')?>"), "ERROR: ES:DBExec:" + reason);
    EXPECT_EQ(run("<?DBQuery('pg','select 1')?>"), "ERROR: ES:DBQuery:" + reason);
}

}  // namespace
}  // namespace kw::functions::database::testing
