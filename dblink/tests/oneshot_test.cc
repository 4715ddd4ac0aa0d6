// One-shot operations sub_select and sub_insert on the SQLite ODBC driver.
#include <string>

#include "dblink.h"
#include "dblink_test_util.h"

namespace dblink_test {
namespace {

class DblinkOneShot : public SqliteTest {};

TEST_F(DblinkOneShot, SelectLogsChosenColumnsAndSkipsOtherTypeCodes) {
  // Columns: name (text), num (code 7: skipped), num (integer), id (text).
  EXPECT_EQ(0, sub_select(kDsn, "", "", "SELECT name, num, num, id FROM t ORDER BY id", 4, 0, 7,
                          1, 0));
  // Per row: column 1 as text, column 3 as an unsigned 16-bit number,
  // column 4 as text; column 2 is neither read nor logged.
  const char* expected[] = {"Data (CHR) = alpha", "Data (INT) = 10",    "Data (CHR) = 1",
                            "--------",           "Data (CHR) = beta",  "Data (INT) = 65535",
                            "Data (CHR) = 2",     "--------",           "Data (CHR) = gamma",
                            "Data (INT) = 300",   "Data (CHR) = 3",     "--------"};
  std::vector<std::string> lines;
  for (const std::string& line : config_.log_lines()) {
    if (line.find("Data (") != std::string::npos || line.find("--------") != std::string::npos) {
      lines.push_back(line);
      EXPECT_NE(std::string::npos, line.find("ERROR")) << line;
    }
  }
  ASSERT_EQ(std::size(expected), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(expected[i])) << lines[i] << " vs " << expected[i];
  }
}

TEST_F(DblinkOneShot, SelectWithNoColumnsLogsOneSeparatorPerRow) {
  EXPECT_EQ(0, sub_select(kDsn, "", "", "SELECT id FROM t", 0));
  EXPECT_EQ(3, count_with("--------------------"));
  EXPECT_EQ(0, count_with("Data ("));
  EXPECT_EQ(0, sub_select(kDsn, "", "", "SELECT id FROM t WHERE id > 100", 1, 0));
  EXPECT_EQ(3, count_with("--------------------"));
}

TEST_F(DblinkOneShot, SelectWithABadStatementFails) {
  EXPECT_EQ(-1, sub_select(kDsn, "", "", "SELECT nothing FROM nowhere", 1, 0));
  EXPECT_EQ(1, count_with("SQLExecDirect Error "));
  EXPECT_EQ(1, count_with("status = SQL_ERROR"));
}

TEST_F(DblinkOneShot, InsertRunsTheStatementWithAutoCommit) {
  EXPECT_EQ(0, sub_insert(kDsn, "", "", "INSERT INTO t VALUES(4, 'delta', 4, 'd')"));
  std::string error;
  auto rows = testsupport::query_rows(kDsn, "", "", "SELECT name FROM t WHERE id = 4", &error);
  ASSERT_EQ("", error);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("delta", rows[0][0]);
  // A duplicate key fails; no status notes from sub_insert.
  EXPECT_EQ(-1, sub_insert(kDsn, "", "", "INSERT INTO t VALUES(4, 'again', 4, 'd')"));
  EXPECT_EQ(1, count_with("SQLExecDirect Error "));
  EXPECT_EQ(0, count_with("status = "));
}

TEST_F(DblinkOneShot, ConnectFailuresMaskThePassword) {
  const char* password = "Hidden-Pass-77";
  EXPECT_EQ(-1, sub_select("nosuchdsn", "alice", password, "SELECT 1", 1, 0));
  EXPECT_EQ(-1, sub_insert("nosuchdsn", "alice", password, "INSERT INTO t VALUES(9,'',0,'')"));
  EXPECT_EQ(-1, sub_logon("nosuchdsn", "alice", password));
  EXPECT_EQ(3, count_with("SQLConnect nosuchdsn, alice, ******** Error "));
  EXPECT_EQ(std::string::npos, config_.log_text().find(password));
  // Status notes come from sub_select and logon only.
  EXPECT_EQ(2, count_with("status = SQL_ERROR"));
}

}  // namespace
}  // namespace dblink_test
