// Cost of one unit of work through dblink (sub_getdbx, sub_SQLalloc,
// sub_getnblock, sub_getdata, sub_SQLfree) against the same raw ODBC 2.x
// calls (SQLAllocStmt, SQLExecDirect, SQLFetch, SQLGetData, SQLFreeStmt) on
// a connection opened the same way to the same SQLite data source: a
// one-row primary-key select.
//
// The data source and the configuration file live in a temporary folder
// (ODBCSYSINI, ODBCINI, ULM_REGISTRY_FILE). dblink writes one normal-level
// log line per statement; the *_LogOff cases run with log_type 0 (nothing
// written), the *_LogAll cases with log_type 2 (a line appended per call).
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dblink.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDsn = "benchdb";
constexpr const char* kSql = "SELECT name FROM item WHERE id = 42";

struct BenchEnv {
  std::string dir;
  std::string config;
  bool ok = false;

  BenchEnv() {
    std::string pattern = (fs::temp_directory_path() / "ulmbench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    std::ofstream(dir + "/odbcinst.ini")
        << "[ulm_sqlite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
    std::ofstream(dir + "/odbc.ini") << "[" << kDsn << "]\nDriver=ulm_sqlite3\nDatabase=" << dir
                                     << "/bench.db\n";
    config = dir + "/ulm.conf";
    set_log_type(0);
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    ::setenv("ULM_REGISTRY_FILE", config.c_str(), 1);
    ok = sub_insert(kDsn, "", "", "CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT)") == 0;
    for (int i = 1; ok && i <= 100; ++i) {
      std::string sql = "INSERT INTO item VALUES(" + std::to_string(i) + ", 'item" +
                        std::to_string(i) + "')";
      ok = sub_insert(kDsn, "", "", sql.c_str()) == 0;
    }
  }
  ~BenchEnv() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  void set_log_type(int type) {
    std::ofstream(config + ".new") << "log_type=" << type << "\nlog_name=" << dir
                                   << "/bench.log\n";
    std::rename((config + ".new").c_str(), config.c_str());
  }
};

BenchEnv& env() {
  static BenchEnv e;
  return e;
}

void dblink_cycle(benchmark::State& state, int log_type) {
  if (!env().ok) {
    state.SkipWithError("benchmark data source could not be prepared");
    return;
  }
  env().set_log_type(log_type);
  int index = sub_logon(kDsn, "", "");
  if (index < 0) {
    state.SkipWithError("logon failed");
    return;
  }
  char name[64];
  for (auto _ : state) {
    int i = sub_getdbx(1);
    if (i < 0 || sub_SQLalloc(i, kSql) != 0 || sub_getnblock(i) != 0 ||
        sub_getdata(i, 1, 1, name, sizeof name) != 6) {
      state.SkipWithError("dblink cycle failed");
      break;
    }
    sub_SQLfree(i);
    benchmark::DoNotOptimize(name);
  }
  sub_logoff(index);
  env().set_log_type(0);
}

void raw_cycle(benchmark::State& state) {
  if (!env().ok) {
    state.SkipWithError("benchmark data source could not be prepared");
    return;
  }
  SQLHENV henv = SQL_NULL_HENV;
  SQLHDBC hdbc = SQL_NULL_HDBC;
  SQLAllocEnv(&henv);
  SQLAllocConnect(henv, &hdbc);
  SQLSetConnectOption(hdbc, SQL_LOGIN_TIMEOUT, 5);
  if (!SQL_SUCCEEDED(SQLConnect(hdbc, (SQLCHAR*)kDsn, SQL_NTS, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0))) {
    state.SkipWithError("connect failed");
    SQLFreeConnect(hdbc);
    SQLFreeEnv(henv);
    return;
  }
  const SQLINTEGER length = static_cast<SQLINTEGER>(std::strlen(kSql));
  char name[64];
  for (auto _ : state) {
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    SQLLEN indicator = 0;
    if (SQLAllocStmt(hdbc, &hstmt) != SQL_SUCCESS ||
        SQLExecDirect(hstmt, (SQLCHAR*)kSql, length) != SQL_SUCCESS ||
        !SQL_SUCCEEDED(SQLFetch(hstmt)) ||
        !SQL_SUCCEEDED(SQLGetData(hstmt, 1, SQL_C_CHAR, name, sizeof name, &indicator))) {
      state.SkipWithError("raw cycle failed");
      break;
    }
    SQLFreeStmt(hstmt, SQL_DROP);
    benchmark::DoNotOptimize(name);
  }
  SQLDisconnect(hdbc);
  SQLFreeConnect(hdbc);
  SQLFreeEnv(henv);
}

void BM_RawOdbcCycle(benchmark::State& state) { raw_cycle(state); }
void BM_DblinkCycle_LogOff(benchmark::State& state) { dblink_cycle(state, 0); }
void BM_DblinkCycle_LogAll(benchmark::State& state) { dblink_cycle(state, 2); }

BENCHMARK(BM_RawOdbcCycle);
BENCHMARK(BM_DblinkCycle_LogOff);
BENCHMARK(BM_DblinkCycle_LogAll);

}  // namespace

BENCHMARK_MAIN();
