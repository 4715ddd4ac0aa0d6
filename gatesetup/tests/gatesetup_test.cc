// gatesetup as a real process: scripted dialogues in both languages, the
// values it writes and their order, the unit file, removal through a
// stand-in service manager command, the shutdown option and bad input; and
// gatesetup as the Debian package builds it (service user "nobody").
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service_install.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::read_lines;
using testsupport::TempDir;
using testsupport::write_file;

// One gatesetup run with its own configuration file (starting empty, so its
// lines come in the order they were written), unit folder, stand-in
// service manager and stand-in shutdown command.
struct SetupRun {
  // Must stay the first member: the initializers below call dir.file(), and members are
  // initialized in declaration order and destroyed in reverse.
  TempDir dir;
  std::string config = dir.file("ulm_key_ravena.conf");
  std::string unit_dir = dir.file("units");
  std::string unit = unit_dir + "/gatemon.service";
  std::string systemctl_log = dir.file("systemctl.log");
  std::string shutdown_log = dir.file("shutdown.log");
  std::string out;
  std::string err;
  // Tests replace entries by index before run(): 0 is the configuration file, 1 the unit folder, 2
  // the service manager command. New entries belong at the end, where the removal tests append
  // theirs.
  std::vector<std::string> extra_env;
  std::string program = testsupport::program_path("gatesetup");

  SetupRun() {
    // A child that ends before reading all of its input must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    write_file(config, "");
    ::mkdir(unit_dir.c_str(), 0755);
    const std::string systemctl = dir.file("systemctl");
    // The script logs its arguments as one line per call. "is-active" exits 3 whatever the state,
    // so remove_service() can succeed here only by judging the printed word, not the exit code.
    // "stop" returns FAKE_STOP_RC, or 0 when that is unset, and other commands such as
    // daemon-reload succeed.
    write_file(systemctl,
               "#!/bin/sh\n"
               "echo \"$*\" >> '" + systemctl_log + "'\n"
               "case \"$1\" in\n"
               "  is-active) [ -n \"$FAKE_STATE\" ] && echo \"$FAKE_STATE\"; exit 3 ;;\n"
               "  stop) exit \"${FAKE_STOP_RC:-0}\" ;;\n"
               "esac\n"
               "exit 0\n");
    ::chmod(systemctl.c_str(), 0755);
    const std::string shutdown = dir.file("shutdown");
    write_file(shutdown, "#!/bin/sh\necho \"$*\" >> '" + shutdown_log + "'\n");
    ::chmod(shutdown.c_str(), 0755);
    // These overrides keep a run away from the machine's real unit folder, service manager and
    // shutdown command. The order is relied on by the tests that index extra_env.
    extra_env = {"ULM_REGISTRY_FILE=" + config, "ULM_SERVICE_DIR=" + unit_dir,
                 "ULM_SYSTEMCTL=" + systemctl, "ULM_SHUTDOWN_COMMAND=" + shutdown};
  }

  // Runs gatesetup with `args` and `input` on standard input (then its end);
  // expects the exit code `expected_code`.
  void run(const std::vector<std::string>& args, const std::string& input = "",
           int expected_code = 0) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The input is handed over whole and the pipe is then closed, so a dialogue that asks for more
    // than was supplied sees the end of input instead of waiting for the timeout.
    testsupport::ChildProcess process(argv, extra_env, &input);
    process.close_stdin();
    int code = -1;
    // A failed ASSERT leaves only run(), not the calling test. The caller then goes on with out
    // and err as they were before, so further failures after a timeout are a consequence of this
    // one.
    ASSERT_TRUE(process.wait_exit(30s, &code));
    EXPECT_EQ(code, expected_code);
    out = process.stdout_text();
    err = process.stderr_text();
  }
  std::vector<std::string> values() const { return read_lines(config); }
  bool has_value(const std::string& name) const {
    // The match starts at column 0 and includes the "=", so asking for "ODBC_1" does not accept a
    // line that starts with "ODBC_10=".
    for (const std::string& line : values()) {
      if (line.rfind(name + "=", 0) == 0) return true;
    }
    return false;
  }
  bool unit_exists() const { return ::access(unit.c_str(), F_OK) == 0; }
};

const std::string kVersionLine = "* Velmora Server version : 2001_4_13_A\n";

// Exit codes of gatesetup.
constexpr int kExitDone = 0;
// These repeat the numbers of main.cc, whose constants have internal linkage. Scripts depend on
// them, so a changed code there should fail here.
constexpr int kExitNotWritten = 1;
constexpr int kExitUsage = 2;
constexpr int kExitServiceNotSetUp = 3;

// The values that follow from the path answer alone, in the order they are written. They all come
// before the count is stored: a refused count leaves StoreBadData as the last line. The key
// spellings, WriteCashe included, are compared literally.
std::vector<std::string> fixed_values(const std::string& dir) {
  return {"base_path=" + dir,      "log_name=/var/log/kwl.log",
          "log_type=1",            "gsv_cliserver=8004",
          "gsv_procserver=8005",   "gsv_execute_path=" + dir + "/gatesrv",
          "proc_rerun=1",          "WriteCashe=1",
          "reload_queue=0",        "flush_queue=0",
          "StoreBadData=1"};
}

// Holds only for paths without a space, tab, "%" or ";", because unit_quoted() leaves such paths
// bare. The Environment line is there because SetupRun sets ULM_REGISTRY_FILE for its runs.
std::string expected_unit(const std::string& dir, const std::string& config) {
  return "[Unit]\nDescription=Velmora Service\n\n[Service]\nType=notify\nExecStart=" + dir +
         "/gatemon\nExecReload=/bin/kill -HUP $MAINPID\nKillMode=process\n"
         "Restart=on-failure\nRestartSec=2\n"
         "Environment=ULM_REGISTRY_FILE=" + config + "\n";
}

TEST(GatesetupDialogue, JapaneseWritesEveryValueInOrderAndInstallsTheUnit) {
  SetupRun s;
  s.run({}, "/opt/velmora\n2\ndsn0,user0,secret0,2\ndsn1,user1,secret1,1\n/var/lib/velmora/bad\n");

  // Comparing whole vectors checks the order as well as the content: the fixed values, then the
  // count, the definitions by index, and the bad-data directory last.
  std::vector<std::string> expected = fixed_values("/opt/velmora");
  expected.insert(expected.end(), {"numODBCdtsrc=2", "ODBC_0=dsn0,user0,secret0,2",
                                   "ODBC_1=dsn1,user1,secret1,1", "savedata=/var/lib/velmora/bad"});
  EXPECT_EQ(s.values(), expected);

  // The answers do not appear because standard input is a pipe and nothing echoes them. A
  // definition shows up only as a mask: 21 asterisks are expected for the 20 characters of
  // "dsn0,user0,secret0,2".
  const std::string expected_out =
      kVersionLine + "Velmora Server セットアップ\ngatemon が格納されているパス名：" +
      "> ODBCデータソース数: \n" +
      "> ODBCデータソース (dtsrc,usr,pas,num) (0): \n " + std::string(21, '*') + "\n" +
      "> ODBCデータソース (dtsrc,usr,pas,num) (1): \n " + std::string(21, '*') + "\n" +
      "> 不良データの格納先ディレクトリ名: \n> レジストリ書き込み完了\n" +
      "登録パス名： /opt/velmora/gatemon\n★ サービス登録完了\n";
  EXPECT_EQ(s.out, expected_out);
  EXPECT_EQ(read_file(s.unit), expected_unit("/opt/velmora", s.config));
  // Installing only reloads the service manager. A start or enable call would add a line here.
  EXPECT_EQ(read_file(s.systemctl_log), "daemon-reload\n");
  // "secret" is part of both secret0 and secret1, so one search per stream covers both passwords.
  EXPECT_EQ(s.out.find("secret"), std::string::npos);
  EXPECT_EQ(s.err.find("secret"), std::string::npos);
}

TEST(GatesetupDialogue, EnglishWithNoDefinitions) {
  SetupRun s;
  s.run({"-e"}, "/srv/gate\n0\n/srv/gate/bad\n");

  std::vector<std::string> expected = fixed_values("/srv/gate");
  // With a count of 0 no ODBC_n line is written, and savedata directly follows the count.
  expected.insert(expected.end(), {"numODBCdtsrc=0", "savedata=/srv/gate/bad"});
  EXPECT_EQ(s.values(), expected);
  // The path prompt ends in "> " without a newline and the typed answer is not echoed, so the next
  // prompt continues on the same line as "> > Number".
  const std::string expected_out =
      kVersionLine +
      "Velmora Server Setup\nPlease input the path name of gatemon.exe \nex)  c:\\gatemon\\bin  \n> "
      "> Number of ODBC datasource: \n> Directory name of garbage collection : \n"
      "> Registory setup completed\nPath Name  : /srv/gate/gatemon\nService addon completed\n";
  EXPECT_EQ(s.out, expected_out);
  EXPECT_EQ(read_file(s.unit), expected_unit("/srv/gate", s.config));
}

TEST(GatesetupDialogue, EnglishDefinitionPromptIsMasked) {
  SetupRun s;
  s.run({"-e"}, "/srv/gate\n1\npgdsn,app,Pa55word,4\n/srv/gate/bad\n");
  // Definitions are numbered from 0 in the prompt, matching the key ODBC_0 checked below.
  EXPECT_NE(s.out.find("> Number of ODBC datasource  (dtsrc,usr,pas,num) (0): \n " +
                       std::string(21, '*') + "\n"),
            std::string::npos);
  EXPECT_TRUE(s.has_value("ODBC_0"));
  EXPECT_EQ(s.out.find("Pa55word"), std::string::npos);
  EXPECT_EQ(s.err.find("Pa55word"), std::string::npos);
}

TEST(GatesetupDialogue, ExistingUnitIsRefusedAndKept) {
  SetupRun s;
  // create_unit() opens with O_EXCL, so an existing file makes it return at once, before the
  // write, the reload and the unlink that cleans up after a failure. That is why the old text
  // survives and the service manager log stays empty.
  write_file(s.unit, "[Unit]\nDescription=kept\n");
  s.run({"-e"}, "/srv/gate\n0\n/tmp\n", kExitServiceNotSetUp);
  EXPECT_NE(s.out.find("Path Name  : /srv/gate/gatemon\nError: Could not setup the Service program\n"),
            std::string::npos);
  EXPECT_EQ(read_file(s.unit), "[Unit]\nDescription=kept\n");
  EXPECT_TRUE(s.has_value("savedata"));  // the configuration is written all the same
  EXPECT_EQ(read_file(s.systemctl_log), "");
}

TEST(GatesetupDialogue, UnitFolderThatCannotBeWrittenIsReported) {
  SetupRun s;
  // A plain file fails the S_ISDIR test for every user, whereas a folder without write permission
  // would still pass access() when the tests run as root.
  const std::string not_a_folder = s.dir.file("plain-file");
  write_file(not_a_folder, "");
  s.extra_env[1] = "ULM_SERVICE_DIR=" + not_a_folder;
  s.run({"-e"}, "/srv/gate\n0\n/tmp\n", kExitServiceNotSetUp);
  EXPECT_NE(s.out.find("> Registory setup completed\nCould not open the service program\n"),
            std::string::npos);
  // The folder is checked before the program path is printed, so the path label must be missing.
  EXPECT_EQ(s.out.find("Path Name"), std::string::npos);
  EXPECT_TRUE(s.has_value("savedata"));
}

TEST(GatesetupDialogue, ServiceManagerRefusingTheUnitLeavesNoUnitBehind) {
  SetupRun s;
  // The unit is written successfully first; then daemon-reload returns non-zero and create_unit()
  // removes the file it has just made.
  s.extra_env[2] = "ULM_SYSTEMCTL=/bin/false";
  s.run({"-e"}, "/srv/gate\n0\n/tmp\n", kExitServiceNotSetUp);
  EXPECT_NE(s.out.find("Error: Could not setup the Service program\n"), std::string::npos);
  EXPECT_FALSE(s.unit_exists());
}

TEST(GatesetupUnit, PathsWithSpecialCharactersStayOneLiteralWord) {
  std::string text;
  // The space and the "%" both call for quoting. Inside the quotes "50%$x" becomes "50%%$x": the
  // percent sign is doubled so that systemd does not take it as a specifier, while "$" stays
  // single. For the configuration path the quotes enclose the whole assignment, name included.
  ASSERT_TRUE(gatesetup::unit_file_text("/opt/my dir/50%$x/gatemon", "/etc/a b.conf", &text));
  EXPECT_NE(text.find("ExecStart=\"/opt/my dir/50%%$x/gatemon\"\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"ULM_REGISTRY_FILE=/etc/a b.conf\"\n"), std::string::npos);
  // A newline would end the ExecStart line and let the rest of the path be read as further unit
  // text. Quotes and backslashes have a meaning in systemd's own parsing, so such paths are
  // refused rather than escaped.
  for (const char* refused : {"/opt/x\n[Service]/gatemon", "/opt/\"x\"/gatemon", "/opt/x\\y/gatemon",
                              "/opt/x'y/gatemon"}) {
    EXPECT_FALSE(gatesetup::unit_file_text(refused, "", &text)) << refused;
  }
  // An empty configuration path passes the character check and just leaves the Environment line
  // out. The text is assigned anew, so nothing of the first call remains in it.
  ASSERT_TRUE(gatesetup::unit_file_text("/opt/x/gatemon", "", &text));
  EXPECT_EQ(text.find("Environment="), std::string::npos);
}

// The unit file as systemd itself reads it: systemd-analyze accepts the unit
// for a monitor in a folder whose name needs quoting.
TEST(GatesetupUnit, SystemdAcceptsTheUnitFile) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TempDir dir;
  const std::string folder = dir.file("velmora 50%$x");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // The verifier also looks for the program named in ExecStart, so the oddly named folder needs a
  // real executable behind it. The check passes only if systemd undoes the quoting to exactly this
  // path.
  ASSERT_EQ(::symlink(testsupport::program_path("gatemon").c_str(), (folder + "/gatemon").c_str()),
            0);
  std::string text;
  ASSERT_TRUE(gatesetup::unit_file_text(folder + "/gatemon", dir.file("my conf"), &text));
  // The name must end in ".service", since systemd takes the unit type from the suffix.
  const std::string unit = dir.file("gatemon.service");
  ASSERT_TRUE(write_file(unit, text));
  testsupport::ChildProcess verify({"/usr/bin/systemd-analyze", "verify", unit});
  int code = -1;
  ASSERT_TRUE(verify.wait_exit(60s, &code));
  EXPECT_EQ(code, 0) << verify.stderr_text();
  // The verifier can report a problem as a warning and still exit 0, so its error output has to be
  // empty too.
  EXPECT_EQ(verify.stderr_text(), "");
}

// Bad answers: what is printed, and which values were written before the
// dialogue stopped.
struct BadInputCase {
  const char* name;
  std::string input;
  std::string message;       // expected in the output
  // Only the key is given, and it is compared with the last line of the file up to its "=".
  // "numODBCdtsrc" thus matches "numODBCdtsrc=1".
  const char* written;       // last value expected in the file ("" for none)
  const char* not_written;   // a value that must be missing ("" when all are there)
  bool completes;            // the dialogue reaches the service installation
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name instead of
// dumping the struct's bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class GatesetupBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(GatesetupBadInput, RefusedClearlyWithoutHalfWrittenValues) {
  const BadInputCase& c = GetParam();
  SetupRun s;
  // A refused answer ends with code 1 even when some values are already stored; code 3 does not
  // occur here because the unit folder is writable and empty.
  s.run({"-e"}, c.input, c.completes ? kExitDone : kExitNotWritten);
  EXPECT_NE(s.out.find(c.message), std::string::npos) << s.out;
  if (std::string(c.written).empty()) {
    EXPECT_TRUE(s.values().empty());
  } else {  // the dialogue stopped right after this value
    ASSERT_FALSE(s.values().empty());
    // Checking the last key pins the exact stopping point: nothing after it was written, and what
    // came before the refused answer stays in the file.
    EXPECT_EQ(s.values().back().substr(0, s.values().back().find('=')), c.written);
  }
  if (!std::string(c.not_written).empty()) {
    EXPECT_FALSE(s.has_value(c.not_written));
  }
  // The unit must exist exactly when the dialogue completed, so a refused answer never leads to a
  // service installation.
  EXPECT_EQ(s.unit_exists(), c.completes);
  EXPECT_EQ(s.out.find("secret"), std::string::npos);
}

// One character more than the 127 that an answer or a definition may have.
const std::string kLong(128, 'x');

// The overlong directory is "/" plus 119 letters, 120 characters against a limit of 119; with the
// 8 characters of "/gatesrv" a path of 119 just reaches 127. A count of "abc", "-3" or nothing is
// not an error: no definitions are asked for and the setup completes. The count is stored before
// the definitions, so a refused first definition leaves numODBCdtsrc as the last value, and input
// that ends after the first of two leaves ODBC_0.
INSTANTIATE_TEST_SUITE_P(
    Answers, GatesetupBadInput,
    ::testing::Values(
        BadInputCase{"NoInputAtAll", "", "Error: input ended before the setup was complete\n", "",
                     "base_path", false},
        BadInputCase{"EmptyDirectory", "\n0\n/tmp\n",
                     "Error: the path name must be an absolute path (starting with /)\n", "",
                     "base_path", false},
        BadInputCase{"RelativeDirectory", "opt/gate\n0\n/tmp\n",
                     "Error: the path name must be an absolute path (starting with /)\n", "",
                     "base_path", false},
        BadInputCase{"DirectoryWithQuotes", "/opt/\"gate\"\n0\n/tmp\n",
                     "Error: the path name must not hold quotes, backslashes or control "
                     "characters\n",
                     "", "base_path", false},
        BadInputCase{"DirectoryTooLongForTheServerPath", "/" + std::string(119, 'd') + "\n0\n/tmp\n",
                     "Error: the path name is longer than 119 characters\n", "", "base_path",
                     false},
        BadInputCase{"HugeCount", "/srv/gate\n999999999\n",
                     "Error: the number of data sources must not exceed 1024\n", "StoreBadData",
                     "numODBCdtsrc", false},
        BadInputCase{"CountTooLongForAValue", "/srv/gate\n" + kLong + "\n",
                     "Error: the answer is longer than 127 characters\n", "StoreBadData",
                     "numODBCdtsrc", false},
        BadInputCase{"CountNotANumber", "/srv/gate\nabc\n/tmp\n", "Service addon completed\n",
                     "savedata", "ODBC_0", true},
        BadInputCase{"CountNegative", "/srv/gate\n-3\n/tmp\n", "Service addon completed\n",
                     "savedata", "ODBC_0", true},
        BadInputCase{"CountEmpty", "/srv/gate\n\n/tmp\n", "Service addon completed\n", "savedata",
                     "ODBC_0", true},
        BadInputCase{"DefinitionTooLong", "/srv/gate\n1\nsecret" + kLong + "\n/tmp\n",
                     "Error: the definition was cancelled, ended before Enter or is longer than "
                     "127 characters\n",
                     "numODBCdtsrc", "ODBC_0", false},
        BadInputCase{"DefinitionCancelledWithCtrlC", "/srv/gate\n1\nsecr\x03", "Error: the definition",
                     "numODBCdtsrc", "ODBC_0", false},
        BadInputCase{"InputEndsBetweenDefinitions", "/srv/gate\n2\ndsn,u,secret,1\n",
                     "Error: the definition", "ODBC_0", "ODBC_1", false},
        BadInputCase{"InputEndsBeforeTheDirectory", "/srv/gate\n0\n",
                     "Error: input ended before the setup was complete\n", "numODBCdtsrc",
                     "savedata", false},
        BadInputCase{"DirectoryAnswerTooLong", "/srv/gate\n0\n" + kLong + "\n",
                     "Error: the answer is longer than 127 characters\n", "numODBCdtsrc",
                     "savedata", false}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

struct RemoveCase {
  const char* name;
  bool unit_present;
  const char* state;     // what "is-active" prints ("" for nothing)
  const char* stop_rc;   // exit code of "stop"
  std::string output;    // after the version line
  // Compared as the whole remaining output, so an extra message fails the case as well.
  std::string commands;  // service manager calls
  // Whether the unit file must still exist afterwards; false also covers the case in which it was
  // never there.
  bool unit_left;
  int exit_code;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class GatesetupRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(GatesetupRemove, RemovesThroughTheServiceManager) {
  const RemoveCase& c = GetParam();
  SetupRun s;
  // The content is irrelevant, since remove_service() only asks whether the file exists.
  if (c.unit_present) write_file(s.unit, "[Unit]\n");
  // An empty state makes the script print nothing, which remove_service() takes as a manager that
  // could not be asked.
  s.extra_env.push_back(std::string("FAKE_STATE=") + c.state);
  s.extra_env.push_back(std::string("FAKE_STOP_RC=") + c.stop_rc);
  s.run({"-d"}, "", c.exit_code);
  EXPECT_EQ(s.out, kVersionLine + c.output);
  // The log fixes the order too: the state is asked first, a running service is stopped before its
  // file goes, and the reload follows the removal.
  EXPECT_EQ(read_file(s.systemctl_log), c.commands);
  EXPECT_EQ(s.unit_exists(), c.unit_left);
}

// "active" needs a stop and therefore also the pause of 1.5 seconds; "inactive" goes straight to
// the removal. Without a unit file the function returns before any service manager call. When the
// stop fails or the state is empty, the unit is kept and no reload is made, so the operator can
// run "-d" again.
INSTANTIATE_TEST_SUITE_P(
    States, GatesetupRemove,
    ::testing::Values(
        RemoveCase{"Running", true, "active", "0",
                   "サービスを停止しています・・・\n★ サービス停止完了\n",
                   "is-active gatemon\nstop gatemon\ndaemon-reload\n", false, kExitDone},
        RemoveCase{"Stopped", true, "inactive", "0", "★ サービス停止完了\n",
                   "is-active gatemon\ndaemon-reload\n", false, kExitDone},
        RemoveCase{"NotInstalled", false, "inactive", "0",
                   "Could not access to the service program\n", "", false, kExitNotWritten},
        RemoveCase{"StopFails", true, "active", "1",
                   "サービスを停止しています・・・\nError: Could not stop the Service\n",
                   "is-active gatemon\nstop gatemon\n", true, kExitNotWritten},
        RemoveCase{"StatusUnknown", true, "", "0",
                   "Error: Could not get the status of the service\n", "is-active gatemon\n",
                   true, kExitNotWritten}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return info.param.name; });

TEST(GatesetupOptions, ShutdownOptionAnnouncesTheShutdownThroughTheOverride) {
  SetupRun s;
  s.run({"-s"});
  EXPECT_EQ(s.out, kVersionLine);
  // Only the announcement is searched for, so the other arguments of the shutdown command are left
  // open.
  EXPECT_NE(read_file(s.shutdown_log).find("System is going down in 30 seconds"),
            std::string::npos);
  EXPECT_TRUE(s.values().empty());
}

TEST(GatesetupOptions, UnknownOptionIsRefusedAndNothingElseHappens) {
  SetupRun s;
  // The input would answer a complete English or Japanese dialogue. If the option were ignored,
  // values and a unit would appear and the checks below would fail.
  s.run({"-x"}, "/srv/gate\n0\n/tmp\n", kExitUsage);
  EXPECT_EQ(s.out, kVersionLine + "? invalid argument \n");
  EXPECT_TRUE(s.values().empty());
  EXPECT_FALSE(s.unit_exists());
  EXPECT_EQ(read_file(s.shutdown_log), "");
  EXPECT_EQ(read_file(s.systemctl_log), "");
}

TEST(GatesetupOptions, TwoArgumentsRunTheJapaneseDialogue) {
  SetupRun s;
  // The single-option branch needs exactly one argument, and without "--answers" no other branch
  // applies. The language therefore stays Japanese, and neither "-e" nor "-d" has an effect.
  s.run({"-e", "-d"}, "/srv/gate\n0\n/tmp\n");
  EXPECT_NE(s.out.find("Velmora Server セットアップ\n"), std::string::npos);
  EXPECT_TRUE(s.unit_exists());
}

// --answers FILE: the same questions answered from the file, standard input
// untouched (here it holds answers that must not be read), the same values
// and the same output as the typed dialogue.
TEST(GatesetupAnswers, AnswersFileGivesTheSameConfigurationAsTheDialogue) {
  const std::string answers =
      "/opt/velmora\n2\ndsn0,user0,secret0,2\ndsn1,user1,secret1,1\n/var/lib/velmora/bad\n";
  struct Form {
    std::vector<std::string> args;  // "FILE" stands for the answers file
    bool english;
  };
  const Form forms[] = {{{"--answers", "FILE"}, false},
                        {{"-e", "--answers", "FILE"}, true},
                        {{"--answers", "FILE", "-e"}, true}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.args[0] + " " + form.args[1]);
    SetupRun typed;
    // The typed run is the reference for the same language; the scripted run gets its own folder,
    // so neither sees the other's configuration or unit.
    typed.run(form.english ? std::vector<std::string>{"-e"} : std::vector<std::string>{},
              answers);
    SetupRun scripted;
    const std::string file = scripted.dir.file("answers.txt");
    write_file(file, answers);
    std::vector<std::string> args = form.args;
    std::replace(args.begin(), args.end(), std::string("FILE"), file);
    // These lines are a decoy on standard input. If the program read them instead of the file,
    // base_path would become "/wrong".
    scripted.run(args, "/wrong\n9\n");

    std::vector<std::string> expected = fixed_values("/opt/velmora");
    expected.insert(expected.end(), {"numODBCdtsrc=2", "ODBC_0=dsn0,user0,secret0,2",
                                     "ODBC_1=dsn1,user1,secret1,1",
                                     "savedata=/var/lib/velmora/bad"});
    EXPECT_EQ(scripted.values(), expected);
    // The runs use different temporary folders, but the output names only the program path built
    // from the answers, so the texts can be compared whole.
    EXPECT_EQ(scripted.out, typed.out);
    EXPECT_EQ(read_file(scripted.unit), expected_unit("/opt/velmora", scripted.config));
    EXPECT_EQ(scripted.out.find("secret"), std::string::npos);
  }
}

// Every way the setup can end without a written configuration exits
// non-zero, also from an answers file; an answers file that cannot be read
// or a malformed option writes nothing at all.
TEST(GatesetupAnswers, RefusalsExitNonZero) {
  struct Case {
    const char* name;
    std::string answers;  // written to the answers file (unless missing_file)
    bool missing_file;
    // When empty, the test runs "-e --answers" with the file, so the messages of those cases are
    // compared in English.
    std::vector<std::string> extra_args;  // instead of "--answers FILE"
    int code;
    const char* message;
  };
  // 5000 is above the limit of 1024. A lone "--answers" must be caught before the single-option
  // branch, and "--answers a b" fails because the argument after the file may only be "-e".
  const Case cases[] = {
      {"answers end early", "/srv/gate\n1\n", false, {}, kExitNotWritten,
       "Error: the definition was cancelled"},
      {"bad count", "/srv/gate\n5000\n/tmp\n", false, {}, kExitNotWritten,
       "Error: the number of data sources must not exceed 1024\n"},
      {"empty answers file", "", false, {}, kExitNotWritten,
       "Error: input ended before the setup was complete\n"},
      {"missing answers file", "", true, {}, kExitUsage, "Error: cannot open the answers file"},
      {"option without a file", "", false, {"--answers"}, kExitUsage, "? invalid argument \n"},
      {"extra argument", "", false, {"--answers", "a", "b"}, kExitUsage,
       "? invalid argument \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRun s;
    const std::string file = s.dir.file("answers.txt");
    if (!c.missing_file) write_file(file, c.answers);
    std::vector<std::string> args = c.extra_args;
    if (args.empty()) args = {"-e", "--answers", file};
    // Standard input holds a complete valid dialogue, so falling back to it after a refused file
    // would store savedata and create the unit.
    s.run(args, "/srv/gate\n0\n/tmp\n", c.code);
    EXPECT_NE(s.out.find(c.message), std::string::npos) << s.out;
    EXPECT_FALSE(s.has_value("savedata"));
    EXPECT_FALSE(s.unit_exists());
    // Argument and open errors come before the dialogue and leave the file empty. The other cases
    // may have stored values already: the refused count comes after base_path and the other fixed
    // values.
    if (c.code == kExitUsage) {
      EXPECT_TRUE(s.values().empty());
    }
  }
}

// A configuration file that cannot be written (its folder does not exist)
// stops the setup at the first value with exit code 1.
TEST(GatesetupAnswers, WriteErrorExitsNonZero) {
  SetupRun s;
  // This replaces the configuration path for the child only; s.config still names the untouched
  // file in the temporary folder.
  s.extra_env[0] = "ULM_REGISTRY_FILE=" + s.dir.file("no-such-folder/ulm_key_ravena.conf");
  s.run({"-e"}, "/srv/gate\n0\n/tmp\n", kExitNotWritten);
  EXPECT_NE(s.out.find("Error: Registory write error(1)\n"), std::string::npos) << s.out;
  EXPECT_FALSE(s.unit_exists());
}

// The packaged build: the configuration, whether the file was there before
// (owned by root, readable by all) or not, ends up owned by the service user
// with mode 0600, and so does the store's lock file; log_name is the
// package's; no unit is written and the service manager is never called.
TEST(GatesetupPackaged, GivesTheConfigurationToTheServiceUserAndWritesNoUnit) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  // Must be the user that the packaged program was built with, as the expected owner is taken from
  // here.
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing file" : "new file");
    SetupRun s;
    s.program = GATESETUP_PACKAGED_PATH;
    ::unlink(s.config.c_str());
    if (existed) {
      // The comment line marks the old content. Found again as the first line, it shows that the
      // setup added to the file instead of replacing it.
      write_file(s.config, "# kept\n");
      ::chmod(s.config.c_str(), 0644);
    }
    s.run({"-e"}, "/usr/sbin\n1\ndsn0,user0,secret0,2\n/var/lib/gatesrv\n");

    // The lock file is checked as well because a service running as this user could not open one
    // that root kept with mode 0600.
    for (const std::string& file : {s.config, s.config + ".lock"}) {
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
      EXPECT_EQ(info.st_uid, nobody->pw_uid) << file;
      EXPECT_EQ(info.st_gid, nobody->pw_gid) << file;
      // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
      // stray special bit fails too.
      EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
    const std::vector<std::string> values = s.values();
    ASSERT_FALSE(values.empty());
    // One comparison serves both rounds: the marker must be first when the file existed and must
    // not be there when it is new.
    EXPECT_EQ(values.front() == "# kept", existed);
    EXPECT_TRUE(s.has_value("log_name"));
    EXPECT_NE(std::find(values.begin(), values.end(), "log_name=/var/log/gatesrv/kwl.log"),
              values.end());
    EXPECT_NE(std::find(values.begin(), values.end(), "gsv_execute_path=/usr/sbin/gatesrv"),
              values.end());
    // The package restarts the service on upgrades: acknowledged WRITEs are
    // journalled and reloaded, and the client port starts on loopback only.
    for (const char* line : {"reload_queue=1", "WriteJournal=1", "gsv_bind_address=127.0.0.1"}) {
      EXPECT_NE(std::find(values.begin(), values.end(), line), values.end()) << line;
    }
    EXPECT_FALSE(s.unit_exists());
    EXPECT_EQ(read_file(s.systemctl_log), "");
    // In this build the start hint directly follows the completion line, in place of the program
    // path and the installation result.
    EXPECT_NE(s.out.find("> Registory setup completed\nThe gatemon service comes with the "
                         "package; start it with: systemctl enable --now gatemon\n"),
              std::string::npos)
        << s.out;
  }
}

// A refusal part-way still hands over what was written, so the service is
// never left with a file it cannot read.
TEST(GatesetupPackaged, ValuesWrittenBeforeARefusalAreHandedOverToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  SetupRun s;
  s.program = GATESETUP_PACKAGED_PATH;
  ::unlink(s.config.c_str());
  // 2000 exceeds the limit of 1024, so the dialogue stops at the count, when the fixed values are
  // already in the file.
  s.run({"-e"}, "/usr/sbin\n2000\n", kExitNotWritten);
  EXPECT_NE(s.out.find("Error: the number of data sources must not exceed 1024\n"),
            std::string::npos);
  // A refused setup must not tell the operator to start the service.
  EXPECT_EQ(s.out.find("systemctl enable"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(s.config.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->pw_uid);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// "-d" on the packaged build leaves the package's unit alone.
TEST(GatesetupPackaged, RemoveLeavesThePackagedUnitAlone) {
  SetupRun s;
  s.program = GATESETUP_PACKAGED_PATH;
  write_file(s.unit, "[Unit]\n");
  // With this state the other build would stop the service and delete the file, so an empty log
  // shows that the packaged branch returns before asking. The exit code is still 0.
  s.extra_env.push_back("FAKE_STATE=active");
  s.run({"-d"});
  EXPECT_EQ(s.out, kVersionLine +
                       "The gatemon unit belongs to the package: stop it with systemctl disable "
                       "--now gatemon, remove it with apt remove gatesrv\n");
  EXPECT_TRUE(s.unit_exists());
  EXPECT_EQ(read_file(s.systemctl_log), "");
}

}  // namespace
