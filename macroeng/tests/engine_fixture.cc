// Script runs through the exports and log reading for the engine tests.
#include "engine_fixture.h"

#include "macroeng.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace macroeng_test {

namespace {

// Splits "time*(   source:line) NORML pid-tid : message" into source and
// message. Returns false for lines without a header (continuations).
bool split(const std::string& line, std::string* source, std::string* message) {
  // Each search starts where the previous one matched, so colons in the time are passed over and a
  // " : " inside the message stays in it. A failed search restarts at 0 only to keep the calls
  // valid; the check below rejects the line.
  std::size_t open = line.find("*(");
  std::size_t colon = line.find(':', open == std::string::npos ? 0 : open);
  std::size_t body = line.find(" : ", colon == std::string::npos ? 0 : colon);
  if (open == std::string::npos || colon == std::string::npos || body == std::string::npos) {
    return false;
  }
  std::string name = line.substr(open + 2, colon - open - 2);
  // Drops the padding, so "   script" compares equal to "script".
  std::size_t first = name.find_first_not_of(' ');
  *source = first == std::string::npos ? "" : name.substr(first);
  *message = line.substr(body + 3);
  return true;
}

}  // namespace

std::string EngineTest::script(const std::string& name, const std::string& text) {
  std::string path = env_.dir().file(name);
  testsupport::write_file(path, text);
  return path;
}

bool EngineTest::wait_slot_end(int slot) {
  std::string quit = "Quitting thread " + std::to_string(slot);
  // The log line is tested first, so scr_func_run is not called before the slot has logged an end.
  // That line may stem from an earlier run of the same slot, which is why the slot must also
  // refuse to run.
  return testsupport::wait_until([&] { return logged(quit) && scr_func_run(slot) == -1; },
                                 std::chrono::seconds(60));
}

int EngineTest::run(const std::string& path, const std::function<void(int)>& setup) {
  int slot = scr_func(path.c_str());
  EXPECT_GE(slot, 0);
  // EXPECT_GE records a failure but does not return, and ASSERT_GE cannot be used in a function
  // that returns a value.
  if (slot < 0) return slot;
  // Runs before the start, so the script's first line already sees the variables.
  if (setup) setup(slot);
  EXPECT_EQ(scr_func_run(slot), 0);
  EXPECT_TRUE(wait_slot_end(slot)) << "script did not end: " << path;
  return slot;
}

int EngineTest::run_main(const std::vector<std::string>& body,
                         const std::function<void(int)>& setup) {
  std::string text = "PROC main\n{\n";
  for (const std::string& line : body) text += line + "\n";
  text += "}\n";
  // The counter gives each call its own file: s1.mac, s2.mac and so on.
  std::string name = std::string("s").append(std::to_string(++script_number_)).append(".mac");
  return run(script(name, text), setup);
}

std::vector<std::string> EngineTest::messages(const std::string& source) const {
  std::vector<std::string> out;
  for (const std::string& line : env_.log_lines()) {
    std::string from, message;
    if (!split(line, &from, &message)) continue;
    if (source.empty() || from == source) out.push_back(message);
  }
  return out;
}

std::vector<std::string> EngineTest::displayed() const {
  std::vector<std::string> out;
  std::vector<std::string> lines = messages("subscrips");
  // A DISPLAY line that is the last message has no result and adds nothing. The pairing relies on
  // adjacent messages, so it holds only while a single slot is logging.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("DISPLAY", 0) == 0 || lines[i].rfind("display", 0) == 0) {
      out.push_back(lines[i + 1]);
      // Skips the result, so one that itself begins with DISPLAY is not taken for a statement.
      ++i;
    }
  }
  return out;
}

int EngineTest::count(const std::string& text) const {
  int n = 0;
  for (const std::string& message : messages()) {
    if (message == text) ++n;
  }
  return n;
}

// Also removes old "Quitting thread" lines, which wait_slot_end would otherwise match at once.
void EngineTest::clear_log() { testsupport::write_file(env_.log_path(), ""); }

}  // namespace macroeng_test
