#include <gtest/gtest.h>
#include "baseutil.h"
#include "testsupport/config_env.h"
TEST(LogWriter, Smoke) {
  testsupport::ConfigEnv env;
  logput(1, "/a/b/c.cc", 7, "hello %d\n", 5);
  EXPECT_EQ(env.log_lines().size(), 1u);
}
