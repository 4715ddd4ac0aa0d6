// Reading the delay settings, with their ranges and built-in values.
#include "delay_settings.h"

#include <string>

#include "gatesrv_log.h"
#include "log_text.h"
#include "platform/config_number.h"

namespace gatesrv {
namespace {

constexpr int kLongestDelay = 86400;  // a day, in seconds or passes

// Starting from built_in means an absent setting returns it unchanged. The upper bound is shared,
// while each caller supplies its own lower one.
int delay_setting(const char* name, int min, int built_in) {
  int value = built_in;
  std::string text;
  if (platform::config_read_whole_number(name, min, kLongestDelay, &value, &text) ==
      platform::ConfigNumberResult::kInvalid) {
    GS_LOG(GS_ERROR, "%s value (%s) is not a whole number from %d to %d; using %d\n", name,
           baseutil::log_text(text.c_str()).c_str(), min, kLongestDelay, built_in);
    // Returns the built-in explicitly, so a rejected text cannot influence the result through
    // value.
    return built_in;
  }
  return value;
}

}  // namespace

// The minimum of 1 makes a configured 0 invalid here, giving 30 passes, whereas the two waits
// below accept 0 as no wait.
int retry_passes() { return delay_setting("gsv_retry_passes", 1, kDefaultRetryPasses); }

std::chrono::seconds pool_wait() {
  return std::chrono::seconds(delay_setting("gsv_pool_wait", 0, kDefaultPoolWaitSeconds));
}

std::chrono::seconds shutdown_wait() {
  return std::chrono::seconds(delay_setting("gsv_shutdown_wait", 0, kDefaultShutdownWaitSeconds));
}

}  // namespace gatesrv
