// File names of the savedata folder: the timed backup and bad-data names.
#include "savedata_names.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace gatesrv {
namespace {

// Builds and recognises the timed names from shared suffix constants and orders backups for
// reloading. Names resolve to one second, so two calls within the same second give the same name.
constexpr char kBackupSuffix[] = ".sav";
constexpr char kBadDataSuffix[] = ".err";
constexpr std::size_t kTimeDigits = 14;

// "Q%Y%m%d%H%M%S" of the local time now, followed by `suffix`.
std::string timed_file_name(const char* suffix) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "Q%Y%m%d%H%M%S", &local);
  return std::string(name) + suffix;
}

}  // namespace

std::string backup_file_name() { return timed_file_name(kBackupSuffix); }

std::string bad_data_file_name() { return timed_file_name(kBadDataSuffix); }

bool is_timed_backup_name(const std::string& name) {
  const std::size_t suffix_at = 1 + kTimeDigits;
  // The suffix starts at 1 + 14 = 15, so a timed name is 19 characters long. Testing the size
  // first keeps the later index and compare in range.
  if (name.size() != suffix_at + sizeof kBackupSuffix - 1 || name[0] != 'Q' ||
      name.compare(suffix_at, std::string::npos, kBackupSuffix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + 1, name.begin() + suffix_at,
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool backup_loads_before(const std::string& a, const std::string& b) {
  const bool a_timed = is_timed_backup_name(a);
  const bool b_timed = is_timed_backup_name(b);
  // Without this, "A.sav" would sort before every timed name, as 'A' is less than 'Q'.
  if (a_timed != b_timed) return a_timed;
  return a < b;
}

}  // namespace gatesrv
