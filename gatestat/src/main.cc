// gatestat: shows the status of a running bridge server, asked through its
// control port.
//
//   gatestat [-h host] [-p port] [--watch SECONDS | --json | --prometheus]
//
// The port defaults to gsv_procserver of the configuration file, the host to
// 127.0.0.1. Exit codes: 0 answered, 1 not running or no answer within a few
// seconds, 2 usage error.
#include <getopt.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "status_format.h"
#include "status_query.h"

namespace {

// Asks a bridge server for its status figures and prints them in one of several forms. main()
// turns the options into a host, a port and a form, then either hands over to watch() or makes a
// single query through ask() and prints the result. watch() repeats the same query and keeps the
// last sample so that totals can carry rates. The signal handler and the watch loop share only the
// flag `interrupted`.
constexpr auto kAnswerLimit = std::chrono::seconds(3);
constexpr int kWatchMax = 3600;

enum class Form { kTable, kJson, kPrometheus };

// Written by the handler and read by watch(); a volatile sig_atomic_t is what a signal handler may
// portably write.
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: gatestat [-h host] [-p port] [--watch SECONDS | --json | --prometheus]\n"
               "  port: the control port, by default gsv_procserver of the configuration\n"
               "  host: 127.0.0.1 by default\n"
               "  --watch SECONDS  redraw the table every SECONDS (1..%d) until Ctrl+C\n"
               "  --json           one JSON object\n"
               "  --prometheus     Prometheus text format (node_exporter textfile collector)\n",
               kWatchMax);
  return 2;
}

// Parses a whole decimal number within [low, high]; false otherwise.
bool parse_number(const char* text, int low, int high, int* out) {
  // strtol stops at the first character it cannot use, so "80x" fails on *end and "x" on end ==
  // text. On failure *out keeps its old value.
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Joins transport and parse failures into one error path; *figures is changed only on success.
bool ask(const std::string& host, int port, std::vector<gatestat::Figure>* figures,
         std::string* error) {
  std::string text;
  if (!gatestat::query_status(host, port, kAnswerLimit, &text, error)) return false;
  if (!gatestat::parse_status(text, figures)) {
    *error = "the reply is not a status reply";
    return false;
  }
  return true;
}

std::string no_answer(const std::string& host, int port, const std::string& error) {
  return "gatestat: no answer from the bridge server on " + host + " port " +
         std::to_string(port) + " (" + error + ")\n";
}

// Redraws the table every `seconds` with rates since the previous sample,
// until Ctrl+C. A bridge that stops answering is shown as such and asked
// again at the next turn.
int watch(const std::string& host, int port, int seconds) {
  // The zeroed flags leave out SA_RESTART; a poll cut short by the signal is resumed by
  // wait_ready() with the time left.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::vector<gatestat::Figure> previous;
  auto previous_at = std::chrono::steady_clock::now();
  while (interrupted == 0) {
    std::vector<gatestat::Figure> figures;
    std::string error;
    // Taken before the query, so the time the query needs counts towards the interval.
    auto now = std::chrono::steady_clock::now();
    // Cursor home and clear screen, sent in one string with the new content.
    std::string screen = "\x1b[H\x1b[2J";
    if (ask(host, port, &figures, &error)) {
      double elapsed = std::chrono::duration<double>(now - previous_at).count();
      // The first sample, or the first after a failure, has nothing to compare with and shows
      // plain totals.
      screen += gatestat::format_table(figures, previous.empty() ? nullptr : &previous, elapsed);
      previous = figures;
      previous_at = now;
    } else {
      screen += no_answer(host, port, error);
      // Forces a new base, so no rate is averaged across the gap.
      previous.clear();
    }
    screen += "\nevery " + std::to_string(seconds) + " s, Ctrl+C ends\n";
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
    auto until = now + std::chrono::seconds(seconds);
    while (interrupted == 0 && std::chrono::steady_clock::now() < until) {
      // Short naps let Ctrl+C take effect within about 100 ms, even with an interval of an hour.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  // -1 means that no -p was given, since valid ports start at 1.
  int port = -1;
  int watch_seconds = 0;
  Form form = Form::kTable;
  // Counts --watch, --json and --prometheus together, because they exclude each other.
  int forms = 0;
  // '?' is also what getopt_long returns for a bad option, so --help ends in usage() too.
  const option options[] = {{"watch", required_argument, nullptr, 'w'},
                            {"json", no_argument, nullptr, 'j'},
                            {"prometheus", no_argument, nullptr, 'P'},
                            {"help", no_argument, nullptr, '?'},
                            {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int option_char;
  while ((option_char = ::getopt_long(argc, argv, "h:p:", options, nullptr)) != -1) {
    switch (option_char) {
      case 'h': host = optarg; break;
      case 'p':
        if (!parse_number(optarg, 1, 65535, &port)) return usage();
        break;
      case 'w':
        if (!parse_number(optarg, 1, kWatchMax, &watch_seconds)) return usage();
        ++forms;
        break;
      case 'j': form = Form::kJson; ++forms; break;
      case 'P': form = Form::kPrometheus; ++forms; break;
      default: return usage();
    }
  }
  if (optind != argc || forms > 1) return usage();
  if (port < 0) {
    char value[512];
    // The configuration is read only without -p, so an explicit port works where none is
    // configured.
    if (sub_regread("gsv_procserver", value, sizeof value) != 0 ||
        !parse_number(value, 1, 65535, &port)) {
      std::fprintf(stderr, "gatestat: gsv_procserver is not set in the configuration; give the "
                           "control port with -p\n");
      return 2;
    }
  }
  if (watch_seconds > 0) return watch(host, port, watch_seconds);

  std::vector<gatestat::Figure> figures;
  std::string error;
  if (!ask(host, port, &figures, &error)) {
    // Goes to stderr, so a redirected stdout never receives an error text as data.
    std::fputs(no_answer(host, port, error).c_str(), stderr);
    return 1;
  }
  std::string out = form == Form::kJson         ? gatestat::format_json(figures)
                    : form == Form::kPrometheus ? gatestat::format_prometheus(figures)
                                                : gatestat::format_table(figures);
  std::fputs(out.c_str(), stdout);
  // Output is buffered, so a full disk may show up only at the flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
