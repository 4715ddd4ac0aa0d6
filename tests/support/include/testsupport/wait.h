// Waiting on conditions with generous bounds instead of bare sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls `condition` every few milliseconds until it holds or `limit` passes.
// Returns whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testsupport
