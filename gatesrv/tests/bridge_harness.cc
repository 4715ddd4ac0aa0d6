// The gatesrv test harness: configuration, process start and stop, and the
// two wire protocols over loopback sockets.
#include "bridge_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "framing/four_byte_frame.h"
#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace gatesrv_test {

// Settings go into this bridge's own configuration before any process exists; a test changes them
// with set() or use_sqlite() ahead of start().
Bridge::Bridge() {
  savedata_ = config_.dir().file("savedata");
  client_port_ = testsupport::free_port();
  // The two ports are drawn independently, so the second draw could repeat the first; one process
  // has to listen on both, hence the loop until they differ.
  do {
    control_port_ = testsupport::free_port();
  } while (control_port_ == client_port_);
  ::mkdir(savedata().c_str(), 0700);
  config_.set("gsv_cliserver", std::to_string(client_port_));
  config_.set("gsv_procserver", std::to_string(control_port_));
  config_.set("WriteCashe", "0");
  config_.set("StoreBadData", "1");
  config_.set("reload_queue", "0");
  config_.set("flush_queue", "0");
  config_.set("savedata", savedata());
  config_.set("numODBCdtsrc", "0");
}

// Members are destroyed in reverse order of declaration, so process_ goes first, while the
// configuration and the ODBC environment it was started with still exist.
Bridge::~Bridge() = default;

std::string Bridge::use_sqlite(int connections) {
  std::string file = odbc_.add_sqlite_dsn("bridge_db");
  config_.set("numODBCdtsrc", "1");
  config_.set("ODBC_0", "bridge_db,tester,secret-pw," + std::to_string(connections));
  return file;
}

// ADD_FAILURE marks the test as failed but does not stop it, so the statements after a failed call
// still run.
void Bridge::sql(const std::vector<std::string>& statements) {
  std::string error = testsupport::exec_sql("bridge_db", "", "", statements);
  if (!error.empty()) ADD_FAILURE() << error;
}

std::vector<std::vector<std::string>> Bridge::rows(const std::string& query) {
  std::string error;
  auto result = testsupport::query_rows("bridge_db", "", "", query, &error);
  if (!error.empty()) ADD_FAILURE() << error;
  return result;
}

bool Bridge::start() {
  // Counted before the launch because the log may already hold these lines from an earlier start
  // of the same Bridge. Two new ones are awaited, one per port: with 2 present, the wait ends at
  // 4. A process that dies ends the wait early, and the closing running() then makes the result
  // false.
  std::size_t before = count_log("Connection wait loop start");
  process_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{testsupport::program_path("gatesrv")});
  if (!process_->started()) return false;
  return testsupport::wait_until(
      [&] { return count_log("Connection wait loop start") >= before + 2 || !running(); },
      std::chrono::seconds(30)) &&
         running();
}

// The five digits are the decimal length of what follows: QUIT_PROC has 9 characters.
std::string Bridge::quit() { return control("00009QUIT_PROC"); }

// Also -1 when start() was never called.
int Bridge::wait_exit(std::chrono::milliseconds limit) {
  int code = -1;
  if (!process_ || !process_->wait_exit(limit, &code)) return -1;
  return code;
}

bool Bridge::running() { return process_ && process_->running(); }

Reply read_reply(int fd, std::chrono::milliseconds limit) {
  Reply reply;
  // Fixed once before the loop, so all frames of a reply share one time limit instead of each
  // getting a new one.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // closed_early also covers a time limit that ran out, not just a closed connection.
      reply.closed_early = true;
      return reply;
    }
    std::string header = testsupport::recv_exact(fd, 4, left);
    if (header.size() < 4) {
      reply.closed_early = true;
      return reply;
    }
    std::int32_t length =
        framing::get_four_byte_header(reinterpret_cast<const unsigned char*>(header.data()));
    std::string text = testsupport::recv_exact(fd, static_cast<std::size_t>(length), left);
    if (text.size() < static_cast<std::size_t>(length)) {
      reply.closed_early = true;
      return reply;
    }
    reply.frames.push_back(text);
    // The whole text must match, so a longer data frame that merely contains "OK;" does not end
    // the reply. The final frame is stored too: in a complete reply, frames.back() is the verdict.
    if (text == "OK;" || text == "NG") return reply;
  }
}

// The length is deliberately not compared with the text: length 100 with "abc" gives 7 bytes that
// announce 100.
std::string frame_with_length(std::int32_t length, const std::string& text) {
  unsigned char header[4];
  framing::put_four_byte_header(length, header);
  return std::string(reinterpret_cast<char*>(header), 4) + text;
}

Reply Bridge::raw_request(const std::string& bytes, bool close_write) {
  Reply reply;
  int fd = testsupport::connect_loopback(client_port_);
  if (fd < 0) {
    reply.closed_early = true;
    return reply;
  }
  testsupport::send_all(fd, bytes);
  // Shuts only the sending side: the server sees the end of input while the reply can still be
  // read.
  if (close_write) ::shutdown(fd, SHUT_WR);
  reply = read_reply(fd, std::chrono::seconds(150));
  ::close(fd);
  return reply;
}

Reply Bridge::request(const std::string& text) {
  return raw_request(framing::four_byte_frame(text));
}

int Bridge::hold_connection(int group) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The receive buffer has to be set before connect(), since the TCP window scale is agreed during
  // the handshake; this is why the socket is made by hand here. The query yields 700 rows of 8000
  // characters, about 5.6 MB, far more than 4 KB can absorb.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(client_port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t before = count_log("ODBC database lookup end");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !testsupport::send_all(fd, framing::four_byte_frame(
                                     "SELECT,1," + std::to_string(group) +
                                     ",WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                     "FROM c WHERE x < 700) SELECT substr(hex(zeroblob(4000)), "
                                     "1, 8000) FROM c")) ||
      !wait_log("ODBC database lookup end", before + 1)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<int> Bridge::busy_sessions(int count, const std::string& text) {
  // Taken before the holder connects, so its session counts among the `count` awaited below.
  const std::size_t started = count_log("Client session server main thread start");
  std::vector<int> sockets;
  // The holder must come first: it takes the group's only connection, and the later requests then
  // have to wait.
  int holder = hold_connection(0);
  if (holder < 0) return sockets;
  sockets.push_back(holder);
  const std::string request = framing::four_byte_frame(text);
  for (int i = 1; i < count; ++i) {
    int fd = testsupport::connect_loopback(client_port_);
    if (fd < 0 || !testsupport::send_all(fd, request)) {
      if (fd >= 0) ::close(fd);
      break;
    }
    sockets.push_back(fd);
  }
  // All or nothing: when a connection failed or a session did not start in time, every socket is
  // closed and the caller gets an empty list.
  if (static_cast<int>(sockets.size()) != count ||
      !wait_log("Client session server main thread start", started + count,
                std::chrono::seconds(60))) {
    for (int fd : sockets) ::close(fd);
    sockets.clear();
  }
  return sockets;
}

std::string Bridge::control(const std::string& bytes, bool close_write) {
  int fd = testsupport::connect_loopback(control_port_);
  // This text does not begin with five digits, so status() turns it into an empty map.
  if (fd < 0) return "(no connection)";
  testsupport::send_all(fd, bytes);
  if (close_write) ::shutdown(fd, SHUT_WR);
  std::string reply = testsupport::recv_until_close(fd, std::chrono::seconds(20));
  ::close(fd);
  return reply;
}

bool raise_descriptor_limit(unsigned needed) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // A process may raise its soft limit up to the hard one without privileges, and children started
  // afterwards inherit it.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur >= needed;
}

std::map<std::string, std::string> Bridge::status() {
  std::map<std::string, std::string> figures;
  std::string reply = control("00006STATUS");
  // The tests run in this order so that std::stoul sees exactly five digits. "00016pool_in_use:0
  // 1\n" passes: 21 bytes, less the 5 of the prefix, are 16.
  if (reply.size() < 5 ||
      !std::all_of(reply.begin(), reply.begin() + 5, [](char c) { return c >= '0' && c <= '9'; }) ||
      reply.size() - 5 != std::stoul(reply.substr(0, 5))) {
    return {};
  }
  std::size_t at = 5;
  while (at < reply.size()) {
    std::size_t end = reply.find('\n', at);
    // One malformed line discards the whole reply, so a test never works with half the figures.
    if (end == std::string::npos) return {};
    std::string line = reply.substr(at, end - at);
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || line.find(' ', blank + 1) != std::string::npos) {
      return {};
    }
    figures[line.substr(0, blank)] = line.substr(blank + 1);
    at = end + 1;
  }
  return figures;
}

// Each call makes its own STATUS exchange; figures that must belong to the same moment should come
// from one status() call.
double Bridge::figure(const std::string& name) {
  auto figures = status();
  auto found = figures.find(name);
  return found == figures.end() ? -1 : std::stod(found->second);
}

std::size_t Bridge::count_log(const std::string& needle) const {
  return config_.log_lines_with(needle).size();
}

// `count` is a total over the log, not a number of new lines: to await a new one, take count_log()
// first and pass that plus one.
bool Bridge::wait_log(const std::string& needle, std::size_t count,
                      std::chrono::milliseconds limit) const {
  return testsupport::wait_until([&] { return count_log(needle) >= count; }, limit);
}

std::vector<std::string> Bridge::saved_files(const std::string& suffix) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(savedata().c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(savedata() + "/" + name);
    }
  }
  ::closedir(dir);
  // readdir() returns names in no particular order; sorting gives tests a stable one.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace gatesrv_test
