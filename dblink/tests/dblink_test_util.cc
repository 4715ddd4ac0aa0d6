// Shared set-up of the dblink tests.
#include "dblink_test_util.h"

namespace dblink_test {

void SqliteTest::SetUp() {
  odbc_.add_sqlite_dsn(kDsn);
  odbc_.add_dsn(kMemoryDsn, "ulm_sqlite3", {"Database=:memory:"});
  // An empty string means success. The data source has to be registered first, because the
  // statements run through it; a fatal failure here makes gtest skip the test body.
  ASSERT_EQ("", testsupport::exec_sql(
                    kDsn, "", "",
                    {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, num INTEGER, note TEXT)",
                     "INSERT INTO t VALUES(1, 'alpha', 10, NULL)",
                     "INSERT INTO t VALUES(2, 'beta', -1, '')",
                     "INSERT INTO t VALUES(3, 'gamma', 300, '" + std::string(2000, 'x') + "')"}));
}

}  // namespace dblink_test
