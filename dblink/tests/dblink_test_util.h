// Shared set-up of the dblink tests: a private log and ODBC configuration,
// and an SQLite data source "testdb" with a small table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"

namespace dblink_test {

// Data source names used by the tests.
inline constexpr const char* kDsn = "testdb";
inline constexpr const char* kMemoryDsn = "memdb";

// Rows of table t in testdb: (id, name, num, note).
//   1, 'alpha', 10,  NULL
//   2, 'beta',  -1,  ''
//   3, 'gamma', 300, 2000 'x' characters
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Log lines containing needle.
  std::vector<std::string> lines_with(const std::string& needle) const {
    return config_.log_lines_with(needle);
  }
  int count_with(const std::string& needle) const {
    return static_cast<int>(lines_with(needle).size());
  }

  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
};

}  // namespace dblink_test
