// Client threads of the soak: a request mix with faults, over loopback.
#include "soak_clients.h"

#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "framing/five_digit_frame.h"
#include "framing/four_byte_frame.h"
#include "testsupport/loopback.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest reply frame the server sends is a row of 8191 characters.
constexpr std::int32_t kLongestReplyFrame = 8192;

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

std::string header(std::int32_t length) {
  unsigned char bytes[4];
  framing::put_four_byte_header(length, bytes);
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

std::string random_bytes(std::mt19937& rng, int min_len, int max_len) {
  std::uniform_int_distribution<int> len(min_len, max_len);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(static_cast<std::size_t>(len(rng)), '\0');
  for (char& c : out) c = static_cast<char>(byte(rng));
  return out;
}

enum class Final { kOk, kNg, kNone };

// Reads reply frames until "OK;", "NG", a close or the limit.
Final read_reply(int fd, milliseconds limit, Tally* tally) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Final::kNone;
    std::string head = testsupport::recv_exact(fd, 4, left);
    if (head.size() < 4) return Final::kNone;
    std::int32_t length =
        framing::get_four_byte_header(reinterpret_cast<const unsigned char*>(head.data()));
    if (length < 0 || length > kLongestReplyFrame) {
      ++tally->strange_reply;
      return Final::kNone;
    }
    std::string text = testsupport::recv_exact(fd, static_cast<std::size_t>(length), left);
    if (text.size() < static_cast<std::size_t>(length)) return Final::kNone;
    if (text == "OK;") return Final::kOk;
    if (text == "NG") return Final::kNg;
    if (text.rfind("OK:", 0) == 0) {
      ++tally->row_frames;
    } else {
      ++tally->strange_reply;
    }
  }
}

}  // namespace

ClientPool::ClientPool(PoolSettings settings, Tally* tally, IdBook* ids,
                       const std::atomic<int>* cache_on)
    : settings_(std::move(settings)), tally_(tally), ids_(ids), cache_on_(cache_on) {}

ClientPool::~ClientPool() { stop(); }

void ClientPool::start() {
  running_ = true;
  for (int i = 0; i < settings_.clients; ++i) threads_.emplace_back([this, i] { client_main(i); });
}

void ClientPool::stop() {
  running_ = false;
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

Clock::time_point ClientPool::last_ok() const {
  return Clock::time_point(Clock::duration(last_ok_ns_.load()));
}

void ClientPool::client_main(int number) {
  std::mt19937 rng(static_cast<unsigned>(number * 7919 + 17));
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> pause_ms(300, 1500);
  const milliseconds reply_limit(settings_.reply_limit_s * 1000L);
  // Sleeps in small steps so that stop() is not held up.
  auto stall = [&](int ms) {
    const auto until = Clock::now() + milliseconds(ms);
    while (running_ && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
  };
  auto connect_client = [&]() -> int {
    int fd = testsupport::connect_loopback(settings_.client_port);
    if (fd < 0) {
      ++tally_->connect_failed;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return fd;
  };

  int round = 0;
  while (running_) {
    const int r = pick(rng);
    ++round;
    if (r < 35) {
      // SELECT: a count over the table, or one row by id.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      std::string text = (round % 2 == 0)
                             ? "SELECT,1,0,select count(*) from " + settings_.table
                             : "SELECT,11,0,select id, who from " + settings_.table +
                                   " where id = " + std::to_string(next_id_.load() / 2);
      if (!testsupport::send_all(c.fd, framing::four_byte_frame(text))) {
        ++tally_->no_reply;
        continue;
      }
      ++tally_->requests;
      ++tally_->selects;
      Final f = read_reply(c.fd, reply_limit, tally_);
      if (f == Final::kOk) {
        ++tally_->ok_final;
        last_ok_ns_ = Clock::now().time_since_epoch().count();
      } else if (f == Final::kNg) {
        ++tally_->ng;
      } else {
        ++tally_->no_reply;
      }
    } else if (r < 70 && !settings_.counter_table.empty() && r >= 61 &&
               cache_on_->load() != 0) {
      // A counter increment: running it twice shows as a counter above the
      // increments that were acknowledged.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      std::string text = "WRITE,,0,update " + settings_.counter_table + " set n = n + 1";
      if (!testsupport::send_all(c.fd, framing::four_byte_frame(text))) {
        ++tally_->increments_unanswered;
        ++tally_->no_reply;
        continue;
      }
      ++tally_->requests;
      ++tally_->writes;
      ++tally_->writes_cache_on;
      Final f = read_reply(c.fd, reply_limit, tally_);
      if (f == Final::kOk) {
        ++tally_->ok_final;
        ++tally_->increments_acked;
      } else if (f == Final::kNg) {
        ++tally_->ng;
        ++tally_->increments_refused;
      } else {
        ++tally_->no_reply;
        ++tally_->increments_unanswered;
      }
    } else if (r < 70) {
      // WRITE with a unique id; cached or direct as WriteCashe says now.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      const std::int64_t id = next_id_++;
      std::string text = "WRITE,,0,insert into " + settings_.table + " (id, who) values (" +
                         std::to_string(id) + ", 'c" + std::to_string(number) + "')";
      const bool cache_on = cache_on_->load() != 0;
      if (!testsupport::send_all(c.fd, framing::four_byte_frame(text))) {
        ids_->add(ids_->unknown, id);
        ++tally_->no_reply;
        continue;
      }
      ++tally_->requests;
      ++tally_->writes;
      if (cache_on) ++tally_->writes_cache_on;
      Final f = read_reply(c.fd, reply_limit, tally_);
      if (f == Final::kOk) {
        ++tally_->ok_final;
        ids_->add(ids_->acked, id);
      } else if (f == Final::kNg) {
        ++tally_->ng;
        ids_->add(ids_->refused, id);
      } else {
        ++tally_->no_reply;
        ids_->add(ids_->unknown, id);
      }
    } else if (r < 75) {
      // A client that sends a whole request and vanishes before the reply.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      std::string text;
      if (r % 2 == 0) {
        const std::int64_t id = next_id_++;
        ids_->add(ids_->unknown, id);
        text = "WRITE,,0,insert into " + settings_.table + " (id, who) values (" +
               std::to_string(id) + ", 'v')";
      } else {
        text = "SELECT,1,0,select who from " + settings_.table + " limit 50";
      }
      testsupport::send_all(c.fd, framing::four_byte_frame(text));
      ++tally_->vanished;
    } else if (r < 80) {
      // Lengths the server must refuse: it closes without a reply.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      static const std::int32_t kBad[] = {-1, 1025, 2147483647};
      testsupport::send_all(c.fd, header(kBad[round % 3]) + "SELECT,1,0,select 1");
      ++tally_->bad_length;
      if (!testsupport::recv_until_close(c.fd, milliseconds(15000)).empty()) {
        ++tally_->bad_frame_answered;
      }
    } else if (r < 85) {
      // Half frames: a cut header, or a text shorter than announced; then
      // the client goes away at once or after a stall.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      std::string bytes = (round % 2 == 0)
                              ? header(200).substr(0, 2)
                              : header(200) + std::string(60, 'S');
      testsupport::send_all(c.fd, bytes);
      ++tally_->half_frame;
      if (round % 3 == 0) stall(pause_ms(rng));
    } else if (r < 90) {
      // Binary garbage on the client port, then end of input. A garbage
      // header that happens to announce a short text gets "NG"; anything
      // else must be closed without reply.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      testsupport::send_all(c.fd, random_bytes(rng, 1, 300));
      ::shutdown(c.fd, SHUT_WR);
      ++tally_->garbage_client;
      std::string reply = testsupport::recv_until_close(c.fd, milliseconds(15000));
      if (!reply.empty() && reply != header(2) + "NG") ++tally_->strange_reply;
    } else if (r < 95) {
      // Binary garbage on the control port in whole frames: never a
      // QUIT_PROC, so the answer is "00002NG". (A cut frame there is a
      // receive error that stops the server, like a broken monitor link.)
      int fd = testsupport::connect_loopback(settings_.control_port);
      if (fd < 0) {
        ++tally_->connect_failed;
        std::this_thread::sleep_for(milliseconds(100));
        continue;
      }
      Closer c{fd};
      // A header of five non-digits announces no text; the bytes after it
      // are never read.
      std::string garbage_header = random_bytes(rng, 5, 5);
      for (char& ch : garbage_header) {
        if ((ch >= '0' && ch <= '9') || ch == ' ' || (ch >= '\t' && ch <= '\r')) ch = 'x';
      }
      std::string bytes = (round % 2 == 0)
                              ? garbage_header + random_bytes(rng, 0, 115)
                              : framing::five_digit_frame(random_bytes(rng, 1, 40));
      if (bytes.find("QUIT_PROC") != std::string::npos) continue;
      testsupport::send_all(c.fd, bytes);
      ::shutdown(c.fd, SHUT_WR);
      ++tally_->garbage_control;
      std::string reply = testsupport::recv_until_close(c.fd, milliseconds(15000));
      if (!reply.empty() && reply != "00002NG") ++tally_->strange_reply;
    } else {
      // A client that connects and stays silent for a while.
      Closer c{connect_client()};
      if (c.fd < 0) continue;
      ++tally_->stalled;
      stall(pause_ms(rng));
    }
  }
}

}  // namespace soak
