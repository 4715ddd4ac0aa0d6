// Variable areas: lookup, creation and change of script variables.
#include "variables.h"

#include <cstring>
#include <mutex>

#include "contexts.h"
#include "engine_log.h"
#include "platform/global_memory.h"
#include "slots.h"
#include "text_scan.h"

namespace macroeng {
namespace {

// The process-wide shared area: allocated on first use, kept until the
// process ends (never destroyed, so slot threads may use it during exit).
struct SharedArea {
  std::mutex lock;
  platform::GlobalHandle handle = platform::global_alloc(kAreaBytes);
};

SharedArea& shared_area() {
  static SharedArea* area = new SharedArea;
  return *area;
}

// Keeps a global memory block locked while in scope.
class BlockPointer {
 public:
  explicit BlockPointer(platform::GlobalHandle handle)
      : handle_(handle), records_(static_cast<VariableRecord*>(platform::global_lock(handle))) {}
  ~BlockPointer() {
    if (records_ != nullptr) platform::global_unlock(handle_);
  }
  BlockPointer(const BlockPointer&) = delete;
  BlockPointer& operator=(const BlockPointer&) = delete;
  VariableRecord* records() const { return records_; }

 private:
  platform::GlobalHandle handle_;
  VariableRecord* records_;
};

// Records are taken in order from the first free one and never given back
// singly (only whole areas are freed), so no record in use follows a free
// one: searches stop at the first free record instead of reading the whole
// area.
VariableRecord* find(VariableRecord* records, int type, const char* name) {
  for (int i = 0; i < kAreaRecords && records[i].type != kTypeFree; ++i) {
    if (records[i].type == type && std::strcmp(records[i].name, name) == 0) return &records[i];
  }
  return nullptr;
}

void log_missing_global() { SCR_LOG("Could not attch to the Global Value Area \n"); }
void log_missing_local() { SCR_LOG("Could not attch to the Loacl Value Area \n"); }

// Takes the first word of text (after leading blanks) into out. Returns the
// word's length; a word that does not fit leaves out empty.
std::size_t first_word(const char* text, char* out, std::size_t size) {
  const char* begin = skip_blanks(text);
  const char* end = begin;
  while (*end != '\0' && !is_blank(*end)) ++end;
  copy_span(begin, end, out, size);
  return static_cast<std::size_t>(end - begin);
}

// Takes the name's first word into out (kNameSize bytes). False, logged, when
// it is longer than 255 characters.
bool take_name(const char* name, char* out) {
  std::size_t length = first_word(name, out, kNameSize);
  if (length >= kNameSize) {
    SCR_LOG("Name too long (%zu characters)\n", length);
    return false;
  }
  return true;
}

// Stores a variable in the first free record of an area. 0, or -1 when the
// area is full.
int add_record(VariableRecord* records, int type, const char* name, const char* value) {
  for (int i = 0; i < kAreaRecords; ++i) {
    if (records[i].type != kTypeFree) continue;
    records[i].type = type;
    std::memcpy(records[i].name, name, kNameSize);
    std::memcpy(records[i].value, value, kValueSize);
    return 0;
  }
  return -1;
}

}  // namespace

int scr_var_get(int slot, int context, int type, const char* name, char* out) {
  {
    SharedArea& shared = shared_area();
    std::lock_guard<std::mutex> hold(shared.lock);
    BlockPointer area(shared.handle);
    if (area.records() != nullptr) {
      if (VariableRecord* found = find(area.records(), type, name)) {
        std::memcpy(out, found->value, kValueSize);
        return 0;
      }
    }
  }
  {
    GlobalAreaAccess global(slot);
    VariableRecord* records = global.records();
    if (records == nullptr) {
      log_missing_global();
      return -1;
    }
    for (int i = 0; i < kAreaRecords && records[i].type != kTypeFree; ++i) {
      SCR_LOG("GLOBAL: %s, (%s), src=(%s)\n", records[i].type == kTypeValue ? "VALUE" : "STRING",
              records[i].name, name);
      if (records[i].type == type && std::strcmp(records[i].name, name) == 0) {
        SCR_LOG(" DATA FOUND !! \n");
        std::memcpy(out, records[i].value, kValueSize);
        return 0;
      }
    }
  }
  BlockPointer local(context_local_area(context));
  if (local.records() == nullptr) {
    log_missing_local();
    return -1;
  }
  if (VariableRecord* found = find(local.records(), type, name)) {
    std::memcpy(out, found->value, kValueSize);
    return 0;
  }
  return -1;
}

int scr_var_create(int scope, int slot, int context, const char* name, int type,
                   const char* value) {
  char word[kValueSize] = {0};
  if (value != nullptr) {
    std::size_t length = first_word(value, word, sizeof word);
    if (length >= kValueSize) {
      SCR_LOG("Value too long (%zu characters)\n", length);
      return -1;
    }
    SCR_LOG("CREATE VALUE = (%s)\n", word);
  }
  char var_name[kNameSize] = {0};
  if (!take_name(name, var_name)) return -1;
  SCR_LOG("CREATE SRC = (%s)\n", var_name);
  SCR_LOG("Create (%s) \n", var_name);

  auto store = [&](VariableRecord* records) { return add_record(records, type, var_name, word); };

  if (scope == kScopeShared) {
    SharedArea& shared = shared_area();
    std::lock_guard<std::mutex> hold(shared.lock);
    BlockPointer area(shared.handle);
    return area.records() == nullptr ? -1 : store(area.records());
  }
  if (scope == kScopeGlobal) {
    GlobalAreaAccess global(slot);
    if (global.records() == nullptr) {
      log_missing_global();
      return -1;
    }
    return store(global.records());
  }
  BlockPointer local(context_local_area(context));
  if (local.records() == nullptr) {
    log_missing_local();
    return -1;
  }
  return store(local.records());
}

int scr_var_share(const char* name, int type) {
  char var_name[kNameSize] = {0};
  if (!take_name(name, var_name)) return -1;
  SharedArea& shared = shared_area();
  std::lock_guard<std::mutex> hold(shared.lock);
  BlockPointer area(shared.handle);
  if (area.records() == nullptr) return -1;
  if (find(area.records(), type, var_name) != nullptr) return 0;
  SCR_LOG("CREATE SRC = (%s)\n", var_name);
  SCR_LOG("Create (%s) \n", var_name);
  const char empty[kValueSize] = {0};
  return add_record(area.records(), type, var_name, empty);
}

int scr_var_set(int slot, int context, int type, const char* name, const char* value) {
  std::size_t length = std::strlen(value);
  auto replace = [&](VariableRecord* record) {
    if (length >= kValueSize) {
      SCR_LOG("Value too long (%zu characters)\n", length);
      return -1;
    }
    std::memcpy(record->value, value, length + 1);
    return 0;
  };
  {
    SharedArea& shared = shared_area();
    std::lock_guard<std::mutex> hold(shared.lock);
    BlockPointer area(shared.handle);
    if (area.records() != nullptr) {
      if (VariableRecord* found = find(area.records(), type, name)) return replace(found);
    }
  }
  {
    GlobalAreaAccess global(slot);
    if (global.records() == nullptr) {
      log_missing_global();
      return -1;
    }
    if (VariableRecord* found = find(global.records(), type, name)) return replace(found);
  }
  {
    BlockPointer local(context_local_area(context));
    if (local.records() == nullptr) {
      log_missing_local();
      return -1;
    }
    if (VariableRecord* found = find(local.records(), type, name)) return replace(found);
  }
  return scr_var_create(kScopeLocal, slot, context, name, type, value);
}

}  // namespace macroeng
