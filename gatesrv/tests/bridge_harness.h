// A running gatesrv for end-to-end tests: its own configuration file, log,
// ODBC data sources, savedata folder and ports, and a client that speaks the
// client port and the control port over real loopback sockets.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"

namespace gatesrv_test {

// What a client saw: the reply texts in order, and whether the connection
// closed before a final "OK;" or "NG".
struct Reply {
  std::vector<std::string> frames;
  bool closed_early = false;
};

class Bridge {
 public:
  // Writes a configuration with free ports, WriteCashe 0, StoreBadData 1,
  // reload_queue 0, flush_queue 0, savedata a fresh folder and no data
  // source (numODBCdtsrc 0). Add data sources with use_sqlite or set().
  Bridge();
  ~Bridge();

  testsupport::ConfigEnv& config() { return config_; }
  testsupport::OdbcEnv& odbc() { return odbc_; }
  int client_port() const { return client_port_; }
  int control_port() const { return control_port_; }
  std::string savedata() const { return savedata_; }

  void set(const std::string& name, const std::string& value) { config_.set(name, value); }

  // Defines an SQLite data source "bridge_db" and makes it ODBC_0 with
  // `connections` connections. Returns the database file.
  std::string use_sqlite(int connections = 2);

  // Runs statements on data source "bridge_db" (test-side connection).
  void sql(const std::vector<std::string>& statements);
  std::vector<std::vector<std::string>> rows(const std::string& query);

  // Starts gatesrv and waits until both ports listen. False on failure.
  bool start();
  // Sends QUIT_PROC on the control port; returns the reply text.
  std::string quit();
  // Waits for the process to end; the exit code, or -1 when it did not end.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(90));
  bool running();
  testsupport::ChildProcess* process() { return process_.get(); }

  // One request on a new connection.
  Reply request(const std::string& text);
  // Holds a connection of `group` (an SQLite group) busy: sends a SELECT of
  // about 5.6 MB of rows on a client socket with a 4 KB receive buffer that
  // is never read, so its session stays blocked in sending while it holds
  // the connection. Returns the socket once the connection is taken (-1 on
  // failure); closing it lets the session finish. The configuration must
  // hold gsv_reply_timeout=0, else the session gives up after its reply
  // time limit.
  int hold_connection(int group);
  // Fills `count` session entries with requests being served: holds the only
  // connection of group 0 (hold_connection, so the configuration must hold
  // gsv_reply_timeout=0 and ODBC_0 one connection), then sends count - 1
  // requests `text` for group 0, which wait for it. Returns the sockets, the
  // holder first, once every session has started (empty on failure). Closing
  // the holder lets the others be served.
  std::vector<int> busy_sessions(int count, const std::string& text);
  // Sends raw bytes on a new connection and reads the reply frames.
  Reply raw_request(const std::string& bytes, bool close_write = false);
  // One five-digit exchange on the control port: the raw reply bytes.
  std::string control(const std::string& bytes, bool close_write = false);
  // The figures of a STATUS request, by name ("pool_in_use:0" for a
  // labelled one); empty when the reply is not a well-formed frame of
  // "name value" lines.
  std::map<std::string, std::string> status();
  // One figure of a fresh STATUS as a number (-1 when it is missing).
  double figure(const std::string& name);

  // Log lines with `needle`; waits until at least `count` exist.
  std::size_t count_log(const std::string& needle) const;
  bool wait_log(const std::string& needle, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Files of the savedata folder whose names end with `suffix`.
  std::vector<std::string> saved_files(const std::string& suffix) const;

 private:
  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
  std::string savedata_;
  int client_port_ = 0;
  int control_port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// Raises the open-file limit to its hard limit; false when that is below
// `needed` (tests that hold many connections need it).
bool raise_descriptor_limit(unsigned needed);

// Reads reply frames from fd until "OK;", "NG", a close or the time limit.
Reply read_reply(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A four-byte frame with an arbitrary announced length.
std::string frame_with_length(std::int32_t length, const std::string& text);

}  // namespace gatesrv_test
