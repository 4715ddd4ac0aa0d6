// The script slot table as seen from inside the engine: the suspend word and
// serialised access to a slot's global variable area.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <mutex>

#include "records.h"

namespace macroeng {

constexpr int kSlotCount = 32;

// True when the slot's suspend word is set (nothing in the engine sets it).
bool slot_suspended(int slot);

// Holds the lock of one slot's global area while it lives. records() is null
// when the slot number is out of range or the slot has no global area.
class GlobalAreaAccess {
 public:
  explicit GlobalAreaAccess(int slot);
  ~GlobalAreaAccess();
  GlobalAreaAccess(const GlobalAreaAccess&) = delete;
  GlobalAreaAccess& operator=(const GlobalAreaAccess&) = delete;
  VariableRecord* records() const { return records_; }

 private:
  std::unique_lock<std::mutex> lock_;
  void* handle_ = nullptr;
  VariableRecord* records_ = nullptr;
};

}  // namespace macroeng
