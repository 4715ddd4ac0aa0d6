// Throwaway PostgreSQL clusters on loopback, run as the postgres user, and
// the state file through which test processes share one cluster.
#include "testsupport/pg_cluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Creates a PostgreSQL cluster in a temporary folder, adds one login role and one database, and
// lets several test processes share it through a file of name=value lines. shared_pg_cluster tries
// the cluster named in that file first and otherwise starts one for its own process. A shared
// flock on the file marks a process as a user of the cluster, and stop_shared_pg_cluster waits for
// the exclusive lock before it stops the server. The PostgreSQL programs are run through
// run_as_postgres.
constexpr const char* kDatabase = "ulm_test";
constexpr const char* kRole = "ulm_test";
constexpr int kStartAttempts = 4;

bool running_as_root() { return ::geteuid() == 0; }

std::string runuser_path() {
  for (const char* p : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// Runs a PostgreSQL program as the postgres user with `cwd` as working
// folder (the postgres user may not be able to enter the test's own one).
// Returns the exit code, or -1 when it could not start or exceeded `limit`;
// *output receives its standard output and error.
int run_as_postgres(const std::string& cwd, std::vector<std::string> argv,
                    std::chrono::seconds limit, std::string* output,
                    const std::string* stdin_text = nullptr) {
  std::vector<std::string> full;
  // initdb and pg_ctl refuse to run as root, so a root process switches user through runuser; any
  // other user runs them as itself.
  if (running_as_root()) full = {runuser_path(), "-u", "postgres", "--"};
  full.insert(full.end(), {"/usr/bin/env", "-C", cwd});
  full.insert(full.end(), argv.begin(), argv.end());
  // Only the root branch can put an empty string first; otherwise full[0] is /usr/bin/env.
  if (full[0].empty()) {
    *output = "runuser not found";
    return -1;
  }
  ChildProcess child(full, {}, stdin_text);
  // psql reads statements until end of input, so it would not exit while this pipe stayed open.
  if (stdin_text != nullptr) child.close_stdin();
  int code = -1;
  bool ended = child.wait_exit(limit, &code);
  *output = child.stdout_text() + child.stderr_text();
  return ended ? code : -1;
}

std::string random_password() {
  unsigned char bytes[16] = {};
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    (void)got;
    ::close(fd);
  }
  // The result is "Pw" and 32 hexadecimal digits, 34 characters in all. With letters and digits
  // only, it needs no escaping in the SQL text or in the state file.
  std::string text = "Pw";
  char cell[3];
  for (unsigned char b : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", b);
    text += cell;
  }
  return text;
}

// Makes `path` owned by the postgres user when running as root.
bool hand_to_postgres(const std::string& path, std::string* error) {
  if (!running_as_root()) return true;
  struct passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) {
    *error = "no postgres user on this machine";
    return false;
  }
  // mkdtemp creates the folder with access for its owner alone, so without this change the
  // postgres user could not enter it.
  if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
    *error = "cannot hand " + path + " to the postgres user";
    return false;
  }
  return true;
}

std::string tail(const std::string& text) {
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// A cluster started for this process alone, stopped at its exit.
struct OwnCluster {
  PgClusterInfo info;
  bool started = false;
  // When start_pg_cluster fails it removes its own folder, so there is nothing to stop and started
  // stays false.
  ~OwnCluster() {
    if (started) stop_pg_cluster(info);
  }
};

}  // namespace

std::string postgres_bin_dir() {
  const char* forced = std::getenv("ULM_PG_BINDIR");
  if (forced != nullptr && forced[0] != '\0') return forced;
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  // With the error code argument, a folder that does not exist gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = entry.path() / "bin";
    if (::access((bin / "initdb").c_str(), X_OK) == 0 &&
        ::access((bin / "pg_ctl").c_str(), X_OK) == 0) {
      found.emplace_back(std::atoi(entry.path().filename().c_str()), bin.string());
    }
  }
  if (found.empty()) return "";
  // Pairs sort by the numeric version first, so 16 comes after 9; sorted as text, "9" would come
  // last and win.
  std::sort(found.begin(), found.end());
  return found.back().second;
}

bool start_pg_cluster(PgClusterInfo* info, std::string* error) {
  *info = PgClusterInfo{};
  info->bin_dir = postgres_bin_dir();
  if (info->bin_dir.empty()) {
    *error = "no initdb/pg_ctl under /usr/lib/postgresql/*/bin";
    return false;
  }
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / "ulmpg.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary folder";
    return false;
  }
  info->root = pattern;
  info->database = kDatabase;
  info->user = kRole;
  info->password = random_password();
  // Serves the steps up to the server start. Once the server is up, a failure has to go through
  // stop_pg_cluster, since the folder is then in use.
  auto fail = [&](const std::string& what) {
    *error = what;
    std::error_code ignored;
    fs::remove_all(info->root, ignored);
    return false;
  };
  if (!hand_to_postgres(info->root, error)) return fail(*error);

  const std::string data = info->root + "/data";
  std::string out;
  // Connections over the Unix socket are trusted, which lets the setup below log in as postgres
  // without a password; connections over TCP must give one.
  int rc = run_as_postgres(info->root,
                           {info->bin_dir + "/initdb", "-D", data, "-U", "postgres",
                            "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8",
                            "--no-locale", "--no-sync"},
                           std::chrono::seconds(180), &out);
  if (rc != 0) return fail("initdb failed: " + tail(out));

  bool up = false;
  // Another process can take the port between free_port and the server's own bind, so every
  // attempt picks a new one.
  for (int attempt = 0; attempt < kStartAttempts && !up; ++attempt) {
    info->port = free_port();
    std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(info->port) +
                          " -c unix_socket_directories=" + info->root +
                          " -c fsync=off -c max_connections=200";
    // pg_ctl gives up after 90 seconds, before the 120 second limit here, so it can still report
    // the failure itself.
    rc = run_as_postgres(info->root,
                         {info->bin_dir + "/pg_ctl", "-D", data, "-l",
                          info->root + "/server.log", "-w", "-t", "90", "-o", options, "start"},
                         std::chrono::seconds(120), &out);
    up = rc == 0;
  }
  if (!up) {
    // The log has to be read before fail runs, because fail deletes the folder that holds it.
    std::string log = read_file(info->root + "/server.log");
    return fail("pg_ctl start failed: " + tail(out) + tail(log));
  }

  // The password goes through standard input, never on a command line.
  std::string setup = "CREATE ROLE " + info->user + " LOGIN PASSWORD '" + info->password +
                      "';\nCREATE DATABASE " + info->database + " OWNER " + info->user + ";\n";
  // A host that begins with a slash is taken by psql as a socket folder. ON_ERROR_STOP turns a
  // failed statement into a nonzero exit code; without it rc could be 0 with no role created.
  rc = run_as_postgres(info->root,
                       {info->bin_dir + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                        info->root, "-p", std::to_string(info->port), "-U", "postgres", "-d",
                        "postgres"},
                       std::chrono::seconds(120), &out, &setup);
  if (rc != 0) {
    stop_pg_cluster(*info);
    *error = "creating the test role and database failed: " + tail(out);
    return false;
  }
  return true;
}

void stop_pg_cluster(const PgClusterInfo& info) {
  // An empty root means no cluster was set up; going on would look for a server under "/data".
  if (info.root.empty()) return;
  const std::string data = info.root + "/data";
  std::string out;
  // The server keeps this file while it runs and removes it on an orderly stop.
  if (fs::exists(data + "/postmaster.pid")) {
    int rc = run_as_postgres(info.root,
                             {info.bin_dir + "/pg_ctl", "-D", data, "-m", "fast", "-w", "-t", "60",
                              "stop"},
                             std::chrono::seconds(90), &out);
    // Immediate mode skips the orderly shutdown and would need recovery at the next start, which
    // does not matter as the data is deleted next.
    if (rc != 0) {
      run_as_postgres(info.root,
                      {info.bin_dir + "/pg_ctl", "-D", data, "-m", "immediate", "-w", "-t", "60",
                       "stop"},
                      std::chrono::seconds(90), &out);
    }
  }
  std::error_code ignored;
  fs::remove_all(info.root, ignored);
}

bool save_pg_state(const std::string& path, const PgClusterInfo& info) {
  std::ostringstream text;
  text << "status=ready\nhost=" << info.host << "\nport=" << info.port
       << "\ndatabase=" << info.database << "\nuser=" << info.user
       << "\npassword=" << info.password << "\nroot=" << info.root << "\nbin_dir=" << info.bin_dir
       << "\n";
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  // The file gets owner-only access before the password is written. The mode given to open counts
  // only for a new file, so chmod covers one that already existed; write_file then truncates it
  // and keeps the mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::chmod(path.c_str(), 0600);
  return write_file(path, text.str());
}

bool save_pg_missing(const std::string& path, const std::string& reason) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  // The status must come first, because shared_pg_cluster tests how the file begins.
  return write_file(path, "status=missing\nreason=" + reason + "\n");
}

bool load_pg_state(const std::string& path, PgClusterInfo* info) {
  *info = PgClusterInfo{};
  bool ready = false;
  for (const std::string& line : read_lines(path)) {
    // Splitting at the first "=" keeps later ones in the value: "root=/tmp/a=b" gives root and
    // "/tmp/a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (name == "status") ready = value == "ready";
    if (name == "host") info->host = value;
    if (name == "port") info->port = std::atoi(value.c_str());
    if (name == "database") info->database = value;
    if (name == "user") info->user = value;
    if (name == "password") info->password = value;
    if (name == "root") info->root = value;
    if (name == "bin_dir") info->bin_dir = value;
  }
  // A port that is not a number becomes 0 in atoi and is refused here. On false, *info may be
  // partly filled.
  return ready && info->port > 0 && !info->root.empty();
}

std::string pg_state_path() {
  const char* forced = std::getenv("ULM_PG_STATE");
  if (forced != nullptr && forced[0] != '\0') return forced;
  const char* bin = std::getenv("ULM_BIN_DIR");
  return std::string(bin != nullptr ? bin : "build/bin") + "/../pg-fixture/cluster.state";
}

PgStatus shared_pg_cluster(PgClusterInfo* info, std::string* why) {
  const std::string path = pg_state_path();
  if (read_file(path).rfind("status=missing", 0) == 0) {
    for (const std::string& line : read_lines(path)) {
      if (line.rfind("reason=", 0) == 0) *why = line.substr(7);
    }
    return PgStatus::kMissing;
  }
  // A shared lock on the state file, held until this process exits, keeps
  // the fixture's clean-up from stopping the cluster under a running test.
  static int held_fd = -1;
  // Closing the descriptor would drop the lock, so it is kept in a static and later calls only
  // reload the file.
  if (held_fd < 0) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock comes before the load by path: if the file was moved aside in between, the load
    // fails and this process turns to its own cluster.
    if (fd >= 0 && ::flock(fd, LOCK_SH) == 0 && load_pg_state(path, info) &&
        fs::exists(info->root + "/data/postmaster.pid")) {
      held_fd = fd;
      return PgStatus::kReady;
    }
    // No fixture, a state file of an earlier run, or a cluster being
    // stopped: this process uses a cluster of its own.
    if (fd >= 0) ::close(fd);
  } else if (load_pg_state(path, info)) {
    return PgStatus::kReady;
  }
  if (postgres_bin_dir().empty()) {
    *why = "no initdb/pg_ctl under /usr/lib/postgresql/*/bin";
    return PgStatus::kMissing;
  }
  // Later calls reuse this cluster, and its destructor stops it at process exit. After a failure
  // the pointer is reset, so the next call tries again.
  static std::unique_ptr<OwnCluster> own;
  if (!own) {
    own = std::make_unique<OwnCluster>();
    std::string error;
    own->started = start_pg_cluster(&own->info, &error);
    if (!own->started) {
      *why = error;
      own.reset();
      return PgStatus::kFailed;
    }
  }
  *info = own->info;
  return PgStatus::kReady;
}

void stop_shared_pg_cluster(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Moved aside first, so that no test starts using the cluster from now on;
  // then wait (bounded) until the tests that use it have ended.
  const std::string aside = path + ".stopping";
  ::rename(path.c_str(), aside.c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  // flock has no timeout, so the lock is polled. The rename left fd on the same file, the one the
  // tests hold locked.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  PgClusterInfo info;
  // A state file with status=missing does not load, so then only the file is removed.
  if (load_pg_state(aside, &info)) stop_pg_cluster(info);
  ::unlink(aside.c_str());
  ::close(fd);
}

}  // namespace testsupport
