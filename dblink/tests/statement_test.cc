// Statements through the connection table on the SQLite ODBC driver:
// execution, row fetch, column reads, truncation, failures and release.
#include <cstring>
#include <string>

#include "dblink.h"
#include "dblink_test_util.h"

namespace dblink_test {
namespace {

class DblinkStatement : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    ASSERT_EQ(0, sub_logon(kDsn, "", ""));
    ASSERT_EQ(0, sub_getdbx(1));
  }
  void TearDown() override {
    sub_SQLfree(0);
    sub_logoff(0);
  }
};

TEST_F(DblinkStatement, ReadsEveryRowAsTextAndShortIntegers) {
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT id, name, num FROM t ORDER BY id"));
  EXPECT_EQ(1, count_with("SQLExecDirect: len=39, sql=[SELECT id, name, num FROM t ORDER BY id]"));
  std::string names;
  std::string nums;
  for (int row = 0; row < 3; ++row) {
    ASSERT_EQ(0, sub_getnblock(0));
    char text[1024] = {};
    int length = sub_getdata(0, 2, 1, text, sizeof text);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), length);
    names += std::string(text) + ",";
    int value = 0;  // the bridge server's way: zeroed 32-bit integer, size 4
    EXPECT_EQ(2, sub_getdata(0, 3, 2, &value, 4));
    nums += std::to_string(static_cast<short>(value)) + ",";
  }
  EXPECT_EQ("alpha,beta,gamma,", names);
  EXPECT_EQ("10,-1,300,", nums);
  // End of the result: -1 with the status note for 100, and it stays there.
  EXPECT_EQ(-1, sub_getnblock(0));
  EXPECT_EQ(-1, sub_getnblock(0));
  EXPECT_EQ(2, count_with("status = Unknown (100)"));
  EXPECT_EQ(0, sub_SQLfree(0));
  // Released: the connection can be reserved and used again.
  ASSERT_EQ(0, sub_getdbx(1));
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT name FROM t WHERE id = 2"));
  ASSERT_EQ(0, sub_getnblock(0));
  char text[16] = {};
  EXPECT_EQ(4, sub_getdata(0, 1, 1, text, sizeof text));
  EXPECT_STREQ("beta", text);
}

TEST_F(DblinkStatement, LongTextIsCutToTheBufferAndReportsItsFullLength) {
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT note FROM t WHERE id = 3"));
  ASSERT_EQ(0, sub_getnblock(0));
  char buffer[1100];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(2000, sub_getdata(0, 1, 1, buffer, 1024));
  EXPECT_EQ(1023u, std::strlen(buffer));
  EXPECT_EQ(std::string(1023, 'x'), std::string(buffer));
  for (std::size_t i = 1024; i < sizeof buffer; ++i) ASSERT_EQ('#', buffer[i]) << i;
}

TEST_F(DblinkStatement, NullAndEmptyValuesGiveZero) {
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT note, num FROM t WHERE id IN (1, 2) ORDER BY id"));
  ASSERT_EQ(0, sub_getnblock(0));
  char text[64] = {};
  EXPECT_EQ(0, sub_getdata(0, 1, 1, text, sizeof text));  // NULL
  ASSERT_EQ(0, sub_getnblock(0));
  EXPECT_EQ(0, sub_getdata(0, 1, 1, text, sizeof text));  // ''
  EXPECT_STREQ("", text);
}

TEST_F(DblinkStatement, ColumnPastTheLastIsAnError) {
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT id, name FROM t WHERE id = 1"));
  ASSERT_EQ(0, sub_getnblock(0));
  char text[64] = {};
  EXPECT_EQ(-1, sub_getdata(0, 3, 1, text, sizeof text));
  EXPECT_EQ(1, count_with("SQLGetData error status = -1"));
  // The statement is still usable.
  EXPECT_EQ(5, sub_getdata(0, 2, 1, text, sizeof text));
}

TEST_F(DblinkStatement, FixedWidthTypesThatDoNotFitTheBufferAreRefused) {
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT num, num, num, num FROM t WHERE id = 3"));
  ASSERT_EQ(0, sub_getnblock(0));
  struct Case {
    int type;
    int size;
    int result;
  } cases[] = {
      {2, 1, -1},  // 16-bit value, 1-byte buffer
      {4, 3, -1},  // SQL_C_LONG
      {8, 4, -1},  // SQL_C_DOUBLE
      {4, 4, 4},
  };
  int column = 1;
  for (const Case& c : cases) {
    unsigned char buffer[16];
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(c.result, sub_getdata(0, column++, c.type, buffer, c.size)) << c.type;
    if (c.result < 0) {
      for (unsigned char b : buffer) EXPECT_EQ(0xAB, b);
    }
  }
  double real = 0;
  EXPECT_EQ(8, sub_getdata(0, 1, 8, &real, sizeof real));
  EXPECT_EQ(300.0, real);
}

TEST_F(DblinkStatement, FailedStatementKeepsTheReservationUntilFreed) {
  EXPECT_EQ(-1, sub_SQLalloc(0, "SELECT nosuchcolumn FROM t"));
  EXPECT_EQ(1, count_with("SQLExecDirect Error "));
  EXPECT_EQ(1, count_with("status = SQL_ERROR"));
  EXPECT_EQ(-1, sub_getdbx(1));  // still held by this caller
  EXPECT_EQ(0, sub_SQLfree(0));
  EXPECT_EQ(0, sub_getdbx(1));
  EXPECT_EQ(0, sub_SQLalloc(0, "SELECT 1"));
}

TEST_F(DblinkStatement, StatementOnAFreeEntryIsRefusedWithoutACall) {
  EXPECT_EQ(-1, sub_SQLalloc(5, "SELECT 1"));
  EXPECT_EQ(0, count_with("SQLExecDirect: "));
  EXPECT_EQ(-1, sub_getnblock(5));
}

TEST_F(DblinkStatement, IndexesOutsideTheTableAreRefused) {
  char text[16] = "unchanged";
  int value = 0;
  for (int index : {-1, 1024, 99999, -1025}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(-1, sub_SQLalloc(index, "SELECT 1"));
    EXPECT_EQ(-1, sub_getnblock(index));
    EXPECT_EQ(-1, sub_getdata(index, 1, 1, text, sizeof text));
    EXPECT_EQ(-1, sub_getdata(index, 1, 2, &value, 4));
    EXPECT_EQ(-1, sub_SQLfree(index));
    char sql[] = "SELECT 1  ";
    EXPECT_EQ(-1, sub_vb_SQLalloc(index, sql));
    EXPECT_EQ(-1, sub_vb_getnblock(index));
    EXPECT_EQ(-1, sub_vb_getdata(index, 1, 2, text, sizeof text));
    EXPECT_EQ(-1, sub_vb_SQLfree(index));
  }
  EXPECT_STREQ("unchanged", text);
  // No ODBC call was made: no statement, status note or driver error logged.
  EXPECT_EQ("", config_.log_text());
}

// sub_getstate tells the end of the rows from a failure, and gives the SQL
// state of the failure.
TEST_F(DblinkStatement, StateTellsTheEndOfRowsFromAFailure) {
  char state[6] = "xxxxx";
  int native = 99;
  EXPECT_EQ(0, sub_getstate(0, state, sizeof state, &native));
  EXPECT_STREQ("", state);
  EXPECT_EQ(0, native);

  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT id FROM t WHERE id = 1"));
  EXPECT_EQ(0, sub_getstate(0, state, sizeof state, nullptr));
  ASSERT_EQ(0, sub_getnblock(0));
  EXPECT_EQ(0, sub_getstate(0, state, sizeof state, nullptr));
  ASSERT_EQ(-1, sub_getnblock(0));
  EXPECT_EQ(1, sub_getstate(0, state, sizeof state, &native));
  EXPECT_STREQ("", state);

  // A refused statement: the driver's state (ODBC 2 names with the SQLite
  // driver) and its native code.
  EXPECT_EQ(-1, sub_SQLalloc(0, "SELECT nothing FROM nowhere"));
  EXPECT_EQ(-1, sub_getstate(0, state, sizeof state, &native));
  EXPECT_STREQ("S1000", state);
  EXPECT_EQ(1, native);  // SQLITE_ERROR
  // A column past the last one fails without ending the rows.
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT id FROM t WHERE id = 1"));
  ASSERT_EQ(0, sub_getnblock(0));
  char text[16] = {};
  EXPECT_EQ(-1, sub_getdata(0, 5, 1, text, sizeof text));
  EXPECT_EQ(-1, sub_getstate(0, state, sizeof state, nullptr));
  EXPECT_NE("", std::string(state));
  // A state buffer that is too small gets a cut, terminated state.
  char two[2] = "x";
  EXPECT_EQ(-1, sub_getstate(0, two, sizeof two, nullptr));
  EXPECT_EQ(state[0], two[0]);
  EXPECT_EQ('\0', two[1]);
  // Freed: nothing to report.
  EXPECT_EQ(0, sub_SQLfree(0));
  EXPECT_EQ(0, sub_getstate(0, state, sizeof state, &native));
  EXPECT_STREQ("", state);
  EXPECT_EQ(-1, sub_getstate(-1, state, sizeof state, &native));
  EXPECT_EQ(-1, sub_getstate(1024, nullptr, 0, nullptr));
}

}  // namespace
}  // namespace dblink_test
