// Test fixture for the script engine: a private configuration and log per
// test, script files in a temporary folder, runs through the four exports,
// and the log's messages split from their headers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/config_env.h"

namespace macroeng_test {

class EngineTest : public ::testing::Test {
 protected:
  // Writes a script file (the text as given) and returns its path.
  std::string script(const std::string& name, const std::string& text);
  // Claims a slot for path, lets `setup` add variables, runs it and waits
  // until its thread has ended and the slot is free. Returns the slot.
  int run(const std::string& path, const std::function<void(int)>& setup = {});
  // Writes a script from `body` lines inside "PROC main { ... }" and runs it.
  int run_main(const std::vector<std::string>& body,
               const std::function<void(int)>& setup = {});
  // Waits until the slot's thread has logged its end and the slot is free.
  bool wait_slot_end(int slot);

  // Messages (text after the header) of the log lines written under the
  // source name `source` ("script" or "subscrips"; empty: all lines).
  std::vector<std::string> messages(const std::string& source = "") const;
  // Messages of DISPLAY results: for each DISPLAY line, the message after it.
  std::vector<std::string> displayed() const;
  // Number of log messages equal to `text`.
  int count(const std::string& text) const;
  bool logged(const std::string& text) const { return count(text) > 0; }
  void clear_log();

  testsupport::ConfigEnv env_;
  int script_number_ = 0;
};

}  // namespace macroeng_test
