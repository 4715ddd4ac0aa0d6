// An ODBC configuration of a test's own, and small helpers that run SQL
// through real unixODBC drivers to prepare and check test databases.
//
// OdbcEnv writes odbcinst.ini and odbc.ini into a temporary folder and points
// unixODBC at them for this process and every program it starts afterwards
// (ODBCSYSINI = the folder, ODBCINI = its odbc.ini, so no ~/.odbc.ini or
// /etc/odbc.ini data source can interfere). The previous values come back
// when the object goes away. Create it before any thread makes ODBC calls
// (environment changes are not thread-safe) and before the first connect:
// unixODBC reads the files at connect time, so data sources may be added at
// any point before they are used.
//
// Drivers defined in odbcinst.ini:
//   "ulm_sqlite3"    - the SQLite 3 ODBC driver (libsqliteodbc)
//   "ulm_postgresql" - the PostgreSQL ODBC driver (odbc-postgresql)
//
// Typical use (SQLite):
//   testsupport::ConfigEnv config;          // log file of the test
//   testsupport::OdbcEnv odbc;
//   odbc.add_sqlite_dsn("testdb");
//   ASSERT_EQ("", testsupport::exec_sql("testdb", "", "", {"CREATE TABLE t(a INTEGER)"}));
//   int index = sub_logon("testdb", "", "");
//
// PostgreSQL: see testsupport/pg_cluster.h, then odbc.add_postgres_dsn(...).
//
// Not thread-safe; one OdbcEnv per test process.
#pragma once

#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace testsupport {

struct PgClusterInfo;

// Paths of the installed ODBC drivers ("" when the library is missing).
std::string sqlite_odbc_driver_path();
std::string postgres_odbc_driver_path();

class OdbcEnv {
 public:
  OdbcEnv();
  ~OdbcEnv();
  OdbcEnv(const OdbcEnv&) = delete;
  OdbcEnv& operator=(const OdbcEnv&) = delete;

  // Folder holding odbcinst.ini and odbc.ini (the ODBCSYSINI value).
  const std::string& dir() const { return dir_.path(); }
  std::string odbc_ini_path() const { return dir_.file("odbc.ini"); }

  // Defines data source `name` on an SQLite database file (created at the
  // first connect). db_file "" means "<dir>/<name>.db". A busy time-out of 20
  // seconds lets several connections share the file. Returns the file path.
  std::string add_sqlite_dsn(const std::string& name, const std::string& db_file = "");

  // Defines data source `name` for the PostgreSQL driver on the cluster's
  // loopback address, port and database. User and password are not stored;
  // they go with each connect.
  void add_postgres_dsn(const std::string& name, const PgClusterInfo& cluster);

  // Defines data source `name` with the given driver and extra keyword lines
  // ("Key=Value"), for cases the helpers above do not cover (for example a
  // PostgreSQL data source on a port where nothing listens).
  void add_dsn(const std::string& name, const std::string& driver,
               const std::vector<std::string>& keywords);

 private:
  TempDir dir_;
  bool had_sysini_ = false;
  bool had_ini_ = false;
  std::string old_sysini_;
  std::string old_ini_;
};

// Runs each statement on a fresh connection to dsn (one connection for all of
// them, auto-commit). Returns "" on success, else a text naming the failing
// statement and the driver's message.
std::string exec_sql(const std::string& dsn, const std::string& user, const std::string& password,
                     const std::vector<std::string>& statements);

// Runs a query and returns its rows, each column as text ("NULL" for SQL
// NULL). On failure returns no rows and sets *error (when given).
std::vector<std::vector<std::string>> query_rows(const std::string& dsn, const std::string& user,
                                                 const std::string& password,
                                                 const std::string& sql,
                                                 std::string* error = nullptr);

}  // namespace testsupport
