// dblink_limit: the in-process limit of the bridge's work. N threads run the
// same statement (R times each, or for T seconds) through dblink's pool of P
// connections with no network:
// reserve a connection of group 0, execute, fetch every row and read its
// columns as the bridge does (type "0" as a number, "1" as text), release.
// A counting semaphore of P permits stands in front of the pool, so a thread
// only asks for a connection when one is free: the cheapest possible wait.
//
// The password comes from the environment variable ULM_BENCH_PASSWORD, never
// from the command line. Logging follows the configuration file named by
// ULM_REGISTRY_FILE (log_type, log_name), as for the bridge.
// Prints the result line of load_report.h with one more field, the CPU time
// of the process per request (cpu_us_per_req).
#include <getopt.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <string>
#include <vector>

#include "dblink.h"
#include "load_report.h"

namespace {


struct Options {
  std::string dsn;
  std::string user;
  std::string sql;
  std::string types;
  std::string label = "limit";
  long pool = 8;
  long threads = 1;
  long requests = 100;
  long seconds = 0;  // when set, run for this long instead of `requests`
};

void usage() {
  std::fprintf(stderr,
               "usage: dblink_limit -d DSN [-u USER] -s SQL [-t TYPES] [-P POOL] [-c THREADS]\n"
               "                    [-n REQUESTS_PER_THREAD | -T SECONDS] [-l LABEL]\n"
               "The password is read from ULM_BENCH_PASSWORD.\n");
}

bool parse_options(int argc, char** argv, Options* options) {
  int c;
  while ((c = getopt(argc, argv, "d:u:s:t:P:c:n:T:l:h")) != -1) {
    bool ok = true;
    switch (c) {
      case 'd': options->dsn = optarg; break;
      case 'u': options->user = optarg; break;
      case 's': options->sql = optarg; break;
      case 't': options->types = optarg; break;
      case 'l': options->label = optarg; break;
      case 'P': ok = bench_load::parse_count(optarg, 1, 1024, &options->pool); break;
      case 'c': ok = bench_load::parse_count(optarg, 1, 4096, &options->threads); break;
      case 'n': ok = bench_load::parse_count(optarg, 1, 100000000, &options->requests); break;
      case 'T': ok = bench_load::parse_count(optarg, 1, 3600, &options->seconds); break;
      default: return false;
    }
    if (!ok) {
      std::fprintf(stderr, "dblink_limit: bad value for -%c: %s\n", c, optarg);
      return false;
    }
  }
  return optind == argc && !options->dsn.empty() && !options->sql.empty();
}

// One unit of work on a reserved connection. Returns false on a failure.
bool run_statement(int connection, const Options& options, std::uint64_t* rows) {
  *rows = 0;
  if (sub_SQLalloc(connection, options.sql.c_str()) != 0) return false;
  bool ok = true;
  while (ok && sub_getnblock(connection) == 0) {
    ++*rows;
    for (std::size_t j = 0; j < options.types.size() && ok; ++j) {
      int column = static_cast<int>(j + 1);
      if (options.types[j] == '0') {
        std::int32_t number = 0;
        ok = sub_getdata(connection, column, 2, &number, 4) >= 0;
      } else if (options.types[j] == '1') {
        char text[1024];
        std::memset(text, 0, sizeof text);
        ok = sub_getdata(connection, column, 1, text, sizeof text) >= 0;
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    usage();
    return 2;
  }
  const char* password = std::getenv("ULM_BENCH_PASSWORD");
  if (password == nullptr) password = "";

  std::vector<int> pool;
  for (long i = 0; i < options.pool; ++i) {
    int index = sub_logon_ex(options.dsn.c_str(), options.user.c_str(), password, 0);
    if (index < 0) {
      std::fprintf(stderr, "dblink_limit: logon %ld to %s failed (see the log file)\n", i + 1,
                   options.dsn.c_str());
      for (int open : pool) sub_logoff(open);
      return 1;
    }
    pool.push_back(index);
  }

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const double cpu_before_us = (before.ru_utime.tv_sec + before.ru_stime.tv_sec) * 1e6 +
                               before.ru_utime.tv_usec + before.ru_stime.tv_usec;
  const int threads = static_cast<int>(options.threads);
  std::counting_semaphore<1024> free_connections(options.pool);
  bench_load::LoadRun run = bench_load::run_workers(
      threads, options.requests, options.seconds, [&](int, std::uint64_t* rows) {
        free_connections.acquire();
        int connection = sub_getdbx_ex(1, 0);
        bool ok = connection >= 0 && run_statement(connection, options, rows);
        if (connection >= 0) sub_SQLfree(connection);
        free_connections.release();
        return ok;
      });
  bench_load::LatencyLog& all = run.all;

  // CPU time of the whole process (every thread) per finished request.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                  usage.ru_utime.tv_usec + usage.ru_stime.tv_usec - cpu_before_us;
  std::printf("%s cpu_us_per_req=%.1f\n", all.report(options.label, threads, run.wall_seconds).c_str(),
              all.count() > 0 ? cpu_us / static_cast<double>(all.count()) : 0.0);
  for (int index : pool) sub_logoff(index);
  return 0;
}
