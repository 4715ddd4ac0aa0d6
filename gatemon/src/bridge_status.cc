// STATUS requests of the monitor on the local control port.
#include "bridge_status.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "baseutil.h"

namespace gatemon {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(3);

}  // namespace

bool bridge_status(std::vector<gatestat::Figure>* figures) {
  char value[128];
  if (sub_regread("gsv_procserver", value, sizeof value) != 0) return false;
  int port = std::atoi(value);
  if (port <= 0 || port > 65535) return false;
  std::string text, error;
  return gatestat::query_status("127.0.0.1", port, kAnswerLimit, &text, &error) &&
         gatestat::parse_status(text, figures);
}

}  // namespace gatemon
