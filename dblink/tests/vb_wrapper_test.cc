// The sub_vb_ wrappers: blank trimming of the caller's strings and the
// decimal-text conversion of sub_vb_getdata, on the SQLite ODBC driver.
#include <cstring>
#include <string>

#include "dblink.h"
#include "dblink_test_util.h"

namespace dblink_test {
namespace {

class DblinkVbWrapper : public SqliteTest {};

TEST_F(DblinkVbWrapper, LogonCutsEachStringAtItsFirstBlankInPlace) {
  char dsn[32] = "testdb        ";
  char user[16] = "user one   ";
  char password[16] = "pw            ";
  EXPECT_EQ(0, sub_vb_logon(dsn, user, password));
  EXPECT_STREQ("testdb", dsn);
  EXPECT_STREQ("user", user);
  EXPECT_STREQ("pw", password);
  EXPECT_EQ(0, sub_vb_getdbx(1));
  EXPECT_EQ(-1, sub_vb_getdbx(1));
  EXPECT_EQ(0, sub_vb_SQLfree(0));
  EXPECT_EQ(0, sub_vb_logoff(0));
  EXPECT_EQ(-1, sub_vb_getdbx(1));
}

TEST_F(DblinkVbWrapper, SQLallocRemovesTrailingBlanksOnly) {
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  ASSERT_EQ(0, sub_getdbx(1));
  char sql[64] = "SELECT  name FROM t WHERE id = 1      ";
  ASSERT_EQ(0, sub_vb_SQLalloc(0, sql));
  EXPECT_STREQ("SELECT  name FROM t WHERE id = 1", sql);
  EXPECT_EQ(1, count_with("SQLExecDirect: len=32, sql=[SELECT  name FROM t WHERE id = 1]"));
  ASSERT_EQ(0, sub_vb_getnblock(0));
  char text[16] = {};
  EXPECT_EQ(5, sub_vb_getdata(0, 1, 1, text, sizeof text));
  EXPECT_STREQ("alpha", text);
  EXPECT_EQ(-1, sub_vb_getnblock(0));
  EXPECT_EQ(0, sub_vb_SQLfree(0));

  // An all-blank text becomes empty and fails in the driver.
  ASSERT_EQ(0, sub_getdbx(1));
  char blanks[8] = "     ";
  EXPECT_EQ(-1, sub_vb_SQLalloc(0, blanks));
  EXPECT_STREQ("", blanks);
  EXPECT_EQ(1, count_with("SQLExecDirect: len=0, sql=[]"));
  EXPECT_EQ(0, sub_vb_SQLfree(0));
}

TEST_F(DblinkVbWrapper, GetdataGivesNumbersAsDecimalText) {
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  ASSERT_EQ(0, sub_getdbx(1));
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT num, num, num, -5, 123456, num, num FROM t WHERE id = 2"));
  ASSERT_EQ(0, sub_getnblock(0));
  struct Case {
    int column;
    int type;
    int size;
    int result;
    const char* text;  // buffer afterwards
  } cases[] = {
      {1, 2, 16, 0, "65535"},   // -1 as SQL_C_SHORT lands in the low half
      {2, 4, 16, 0, "-1"},      // SQL_C_LONG keeps its sign
      {3, -16, 16, 0, "-1"},    // SQL_C_SLONG
      {4, 4, 16, 0, "-5"},
      {5, 4, 16, 0, "123456"},
      {6, 8, 16, -1, "keep"},   // SQL_C_DOUBLE needs eight bytes: refused
      {7, 2, 5, -1, "keep"},    // "65535" and its NUL need six bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    char buffer[16] = "keep";
    EXPECT_EQ(c.result, sub_vb_getdata(0, c.column, c.type, buffer, c.size));
    EXPECT_STREQ(c.text, buffer);
  }
  char buffer[16] = "keep";
  EXPECT_EQ(-1, sub_vb_getdata(0, 9, 2, buffer, sizeof buffer));  // no such column
  EXPECT_STREQ("keep", buffer);
  sub_SQLfree(0);
}

}  // namespace
}  // namespace dblink_test
