// gatecli: console load emulator for the bridge server. Asks the operator for
// host, port, number of client threads, requests per thread, a query text and
// an insert text, keeps them in "sqlcmd.txt", runs the client threads and
// prints the totals when the operator presses Enter.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "client_thread.h"
#include "dialogue.h"
#include "line_input.h"
#include "settings.h"
#include "ulm_version.h"

namespace {

constexpr char kSource[] = "gatecli";
constexpr int kMaxClients = 1000;

gatecli::ClientTotals g_totals;

void print_totals() {
  std::printf("ERROR = %d, RETRY = %d, MAXRETRY = %d\n", g_totals.errors.load(),
              g_totals.retries.load(), g_totals.max_retry.load());
  std::fflush(stdout);
}

// Starts up to count client threads; a thread that cannot be started is
// logged and no further ones are tried.
void start_clients(const gatecli::ClientConfig& config, int count, int requests,
                   std::vector<std::thread>* threads) {
  threads->reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    g_totals.running.fetch_add(1);
    try {
      threads->emplace_back([&config, requests] {
        gatecli::run_client(config, requests, &g_totals);
        g_totals.running.fetch_sub(1);
      });
    } catch (const std::system_error& error) {
      g_totals.running.fetch_sub(1);
      logputd(0, kSource, __LINE__, "client thread %d could not be started (%s)\n", i,
              error.what());
      break;
    }
  }
}

}  // namespace

int main() {
  std::printf("Velmora Server version %s\n", ulm::kVersionText);
  std::fflush(stdout);

  gatecli::Settings settings;
  std::vector<int> too_long_lines;
  gatecli::load_settings(gatecli::kSettingsFileName, &settings, &too_long_lines);
  for (int line : too_long_lines) {
    std::printf("* %s の %d 行目は %zu 文字を超えるため使いません\n", gatecli::kSettingsFileName,
                line, gatecli::kSettingMaxChars);
  }
  std::printf("* Client Emulator 2.00a\n");

  gatecli::DialogueAnswers answers;
  switch (gatecli::run_dialogue(stdin, stdout, &settings, &answers)) {
    case gatecli::DialogueStatus::kDone:
      break;
    case gatecli::DialogueStatus::kInputEnded:
      std::printf("\n* 入力が終わったため終了します\n");
      std::fflush(stdout);
      return 1;
    case gatecli::DialogueStatus::kTooLong:
      std::printf("* %zu 文字以内で指定してください\n", gatecli::kSettingMaxChars);
      std::fflush(stdout);
      return 1;
  }
  if (answers.clients > kMaxClients) {
    std::printf("* 1000 クライアント以内で指定してください\n");
    std::fflush(stdout);
    return 1;
  }

  gatecli::save_settings(gatecli::kSettingsFileName, settings);
  std::printf("numreq = %d\n", answers.requests);
  std::fflush(stdout);

  gatecli::ClientConfig config{settings.host, gatecli::decimal_value(settings.port),
                               settings.query, settings.insert};
  std::vector<std::thread> threads;
  if (answers.clients > 0) start_clients(config, answers.clients, answers.requests, &threads);

  std::printf("終わる場合はエンターキーを押下\n");
  std::fflush(stdout);
  std::string line;
  bool enter = gatecli::read_line(stdin, gatecli::kSettingMaxChars, &line) !=
               gatecli::LineStatus::kEnd;

  // Enter ends the program at once, with the totals so far. When the input
  // has ended instead (a scripted run), the totals wait for every client.
  if (enter && g_totals.running.load() > 0) {
    print_totals();
    std::_Exit(0);  // client threads still working end with the process
  }
  for (std::thread& thread : threads) thread.join();
  print_totals();
  return 0;
}
