// The 32 script slots, their threads and the four exports of the engine.
//
// A slot is claimed with an atomic compare-and-set on in_use, so concurrent
// scr_func calls never share a slot. The slot thread sleeps on the slot's
// condition variable until scr_func_run sets run, runs the procedure "main"
// and frees the slot.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine_log.h"
#include "interpreter.h"
#include "macroeng.h"
#include "platform/global_memory.h"
#include "slots.h"
#include "variables.h"

namespace macroeng {
namespace {

constexpr std::size_t kFileNameSize = 1156;  // path of at most 1155 characters

// in_use: 0 free, 2 while scr_func sets the slot up, 1 claimed.
struct ScriptSlot {
  std::atomic<int> in_use{0};
  std::atomic<int> run{0};
  std::atomic<int> suspend{0};
  std::mutex lock;  // guards the run wait and the global area
  std::condition_variable wake;
  char file_name[kFileNameSize] = {};
  platform::GlobalHandle global_area = nullptr;
};

// Never destroyed: slot threads may still wait on their slots while the
// process exits.
ScriptSlot* slot_table() {
  static ScriptSlot* table = new ScriptSlot[kSlotCount];
  return table;
}

ScriptSlot* claimed_slot(int slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  ScriptSlot* record = &slot_table()[slot];
  return record->in_use.load(std::memory_order_acquire) == 1 ? record : nullptr;
}

void free_slot(ScriptSlot& record) {
  {
    std::lock_guard<std::mutex> hold(record.lock);
    platform::global_free(record.global_area);
    record.global_area = nullptr;
    std::memset(record.file_name, 0, sizeof record.file_name);
    record.run.store(0);
    record.suspend.store(0);
  }
  record.in_use.store(0, std::memory_order_release);
}

void slot_thread(int slot) {
  ScriptSlot& record = slot_table()[slot];
  SCR_LOG("Macro Processor Initial wait loop Start\n");
  {
    std::unique_lock<std::mutex> hold(record.lock);
    record.wake.wait(hold, [&record] { return record.run.load() == 1; });
  }
  SCR_LOG("Macro Processor Start\n");
  scr_run_proc(record.file_name, "main", slot, 0);
  SCR_LOG("Quitting thread %d\n", slot);
  free_slot(record);
}

int set_variable(int slot, const char* name, const char* value, int type) {
  if (name == nullptr || value == nullptr || claimed_slot(slot) == nullptr) return -1;
  return scr_var_create(kScopeGlobal, slot, 0, name, type, value);
}

}  // namespace

bool slot_suspended(int slot) {
  if (slot < 0 || slot >= kSlotCount) return false;
  return slot_table()[slot].suspend.load() != 0;
}

GlobalAreaAccess::GlobalAreaAccess(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  ScriptSlot& record = slot_table()[slot];
  lock_ = std::unique_lock<std::mutex>(record.lock);
  handle_ = record.global_area;
  records_ = static_cast<VariableRecord*>(platform::global_lock(handle_));
}

GlobalAreaAccess::~GlobalAreaAccess() {
  if (records_ != nullptr) platform::global_unlock(handle_);
}

}  // namespace macroeng

using namespace macroeng;

int scr_func(const char* path) {
  if (path == nullptr) return -1;
  std::size_t length = std::strlen(path);
  if (length >= kFileNameSize) {
    SCR_LOG("Script file name too long (%zu characters)\n", length);
    return -1;
  }
  ScriptSlot* table = slot_table();
  int slot = -1;
  for (int i = 0; i < kSlotCount && slot < 0; ++i) {
    int expected = 0;
    if (table[i].in_use.compare_exchange_strong(expected, 2, std::memory_order_acq_rel)) slot = i;
  }
  if (slot < 0) return -1;
  ScriptSlot& record = table[slot];
  {
    std::lock_guard<std::mutex> hold(record.lock);
    record.run.store(0);
    record.suspend.store(0);
    std::memcpy(record.file_name, path, length + 1);
    record.global_area = platform::global_alloc(kAreaBytes);
  }
  try {
    std::thread(slot_thread, slot).detach();
  } catch (const std::system_error&) {
    SCR_LOG("Slot thread %d could not be started\n", slot);
    free_slot(record);
    return -1;
  }
  record.in_use.store(1, std::memory_order_release);
  return slot;
}

int scr_func_run(int slot) {
  ScriptSlot* record = claimed_slot(slot);
  if (record == nullptr) return -1;
  {
    std::lock_guard<std::mutex> hold(record->lock);
    record->run.store(1);
  }
  record->wake.notify_all();
  return 0;
}

int scr_func_set_string(int slot, const char* name, const char* value) {
  return set_variable(slot, name, value, kTypeString);
}

int scr_func_set_value(int slot, const char* name, const char* value) {
  return set_variable(slot, name, value, kTypeValue);
}
