// Private ODBC configuration for tests and SQL helpers over real drivers.
#include "testsupport/odbc_env.h"

#include <cstdio>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <filesystem>

#include "testsupport/pg_cluster.h"

namespace testsupport {
namespace {

// Builds a private unixODBC setup and runs SQL through it. The OdbcEnv constructor saves the two
// environment variables, writes the ini files and redirects the variables to them; the destructor
// puts the saved values back. Both specialised add functions go through add_dsn, which extends
// odbc.ini. exec_sql and query_rows each open a Connection of their own, so the data source must
// be defined before they are called, and they report failures as text.
constexpr const char* kDriverDir = "/usr/lib/x86_64-linux-gnu/odbc";

// Returns the first path that exists, so the order of the candidates is the order of preference.
std::string existing(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

void remember(const char* name, bool* had, std::string* old) {
  // Copied into a string at once, since a later setenv may invalidate the pointer getenv returns.
  // `had` keeps a variable that was unset apart from one that was set but empty.
  const char* value = std::getenv(name);
  *had = value != nullptr;
  if (value != nullptr) *old = value;
}

void restore(const char* name, bool had, const std::string& old) {
  // A variable that was unset before must be unset again, not left as an empty string.
  if (had) {
    ::setenv(name, old.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Message of the first diagnostic record of a handle.
std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  // An SQLSTATE has five characters; the sixth byte is for the terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message,
                                   &length))) {
    return "(no diagnostic)";
  }
  return std::string(reinterpret_cast<char*>(state)) + " " +
         reinterpret_cast<char*>(message);
}

// One ODBC 3 connection for the helpers; freed in the destructor.
class Connection {
 public:
  Connection(const std::string& dsn, const std::string& user, const std::string& password) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLRETURN rc = SQLConnect(
        dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn.c_str())), SQL_NTS,
        reinterpret_cast<SQLCHAR*>(const_cast<char*>(user.c_str())), SQL_NTS,
        reinterpret_cast<SQLCHAR*>(const_cast<char*>(password.c_str())), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) {
      connected_ = true;
    } else {
      // The message is read now, while the connection handle that carries the diagnostic still
      // exists.
      error_ = "connect to " + dsn + ": " + diagnostic(SQL_HANDLE_DBC, dbc_);
    }
  }
  ~Connection() {
    // The order matters: ODBC frees a connection handle only once it is disconnected, and an
    // environment only once its connections are freed.
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bool ok() const { return connected_; }
  const std::string& error() const { return error_; }
  SQLHDBC dbc() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  bool connected_ = false;
  std::string error_;
};

}  // namespace

std::string sqlite_odbc_driver_path() {
  return existing({std::string(kDriverDir) + "/libsqlite3odbc.so"});
}

std::string postgres_odbc_driver_path() {
  // The "w" driver is taken when both are installed; the "a" one is the fallback.
  return existing({std::string(kDriverDir) + "/psqlodbcw.so",
                   std::string(kDriverDir) + "/psqlodbca.so"});
}

OdbcEnv::OdbcEnv() {
  // unixODBC loads its installer library on demand and unloads it again;
  // keeping it mapped lets leak reports at exit name it (its ini cache lives
  // until exit, see dblink/tests/lsan_odbc.supp).
  static void* const keep_odbcinst = ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  (void)keep_odbcinst;
  // Must come before the setenv calls below, or the destructor would restore this object's own
  // folder instead of the earlier values.
  remember("ODBCSYSINI", &had_sysini_, &old_sysini_);
  remember("ODBCINI", &had_ini_, &old_ini_);
  // DontDLClose keeps a driver loaded after its last connection closes, so
  // that leak reports at exit can still name the driver's modules.
  std::string drivers;
  // A missing driver library leaves "Driver=" empty here; the constructor reports nothing, so
  // tests that depend on a driver can check its path function first.
  drivers += "[ulm_sqlite3]\nDescription=SQLite 3 ODBC driver\nDriver=" +
             sqlite_odbc_driver_path() + "\nDontDLClose=1\n\n";
  drivers += "[ulm_postgresql]\nDescription=PostgreSQL ODBC driver\nDriver=" +
             postgres_odbc_driver_path() + "\nDontDLClose=1\n\n";
  write_file(dir_.file("odbcinst.ini"), drivers);
  // An empty file gives add_dsn something to extend.
  write_file(odbc_ini_path(), "");
  ::setenv("ODBCSYSINI", dir_.path().c_str(), 1);
  ::setenv("ODBCINI", odbc_ini_path().c_str(), 1);
}

OdbcEnv::~OdbcEnv() {
  restore("ODBCSYSINI", had_sysini_, old_sysini_);
  restore("ODBCINI", had_ini_, old_ini_);
}

void OdbcEnv::add_dsn(const std::string& name, const std::string& driver,
                      const std::vector<std::string>& keywords) {
  // Starts from the present text, so data sources added earlier survive. The section is appended
  // without looking for an existing one, so each name should be added once.
  std::string text = read_file(odbc_ini_path());
  text += "[" + name + "]\nDriver=" + driver + "\n";
  for (const std::string& line : keywords) text += line + "\n";
  text += "\n";
  // Replaced whole (a new file renamed over the old one): a process that
  // connects at this moment (a bridge logging on) reads the old or the new
  // definitions, never a file cut short that lacks its data source.
  write_file(odbc_ini_path() + ".new", text);
  ::rename((odbc_ini_path() + ".new").c_str(), odbc_ini_path().c_str());
}

std::string OdbcEnv::add_sqlite_dsn(const std::string& name, const std::string& db_file) {
  std::string path = db_file.empty() ? dir_.file(name + ".db") : db_file;
  // The time-out is in milliseconds: 20000 is the 20 seconds a connection waits for a locked
  // database file.
  add_dsn(name, "ulm_sqlite3", {"Database=" + path, "Timeout=20000"});
  return path;
}

void OdbcEnv::add_postgres_dsn(const std::string& name, const PgClusterInfo& cluster) {
  // The driver name must match the section name written to odbcinst.ini by the constructor.
  add_dsn(name, "ulm_postgresql",
          {"Servername=" + cluster.host, "Port=" + std::to_string(cluster.port),
           "Database=" + cluster.database, "SSLmode=disable"});
}

std::string exec_sql(const std::string& dsn, const std::string& user, const std::string& password,
                     const std::vector<std::string>& statements) {
  Connection connection(dsn, user, password);
  if (!connection.ok()) return connection.error();
  for (const std::string& sql : statements) {
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    // Each statement gets a fresh handle, so no cursor or diagnostic is carried over from the one
    // before.
    SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc(), &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 SQL_NTS);
    std::string error;
    // Under ODBC 3 an UPDATE or DELETE that touches no rows returns SQL_NO_DATA, which is not a
    // failure here.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      // Must be read before the handle is freed below, since the diagnostic goes with it.
      error = "[" + sql + "]: " + diagnostic(SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // Stops at the first failure; the statements before it have already taken effect.
    if (!error.empty()) return error;
  }
  return "";
}

std::vector<std::vector<std::string>> query_rows(const std::string& dsn, const std::string& user,
                                                 const std::string& password,
                                                 const std::string& sql, std::string* error) {
  std::vector<std::vector<std::string>> rows;
  Connection connection(dsn, user, password);
  // An empty result can also mean a query that found nothing, so callers that need to tell the two
  // apart must pass `error`.
  if (!connection.ok()) {
    if (error != nullptr) *error = connection.error();
    return rows;
  }
  SQLHSTMT stmt = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc(), &stmt);
  SQLRETURN rc =
      SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    if (error != nullptr) *error = "[" + sql + "]: " + diagnostic(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
  }
  SQLSMALLINT columns = 0;
  // A statement without a result set leaves this at 0.
  SQLNumResultCols(stmt, &columns);
  // Bounded: a test query never needs more rows than this.
  for (int n = 0; n < 1000000 && SQL_SUCCEEDED(SQLFetch(stmt)); ++n) {
    std::vector<std::string> row;
    // ODBC numbers columns from 1; column 0 is the bookmark.
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      char buffer[8192] = {};
      SQLLEN indicator = 0;
      SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      // For SQL NULL the driver reports only the indicator and no text, so it is the indicator
      // that decides, not the buffer.
      row.emplace_back(indicator == SQL_NULL_DATA ? "NULL" : buffer);
    }
    rows.push_back(std::move(row));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // Clears any text from an earlier call, so an empty string means success even when the caller
  // reuses the variable.
  if (error != nullptr) error->clear();
  return rows;
}

}  // namespace testsupport
