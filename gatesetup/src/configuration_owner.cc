// Owner and mode of the configuration file on a packaged install.
#include "configuration_owner.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/config_store.h"

namespace gatesetup {
namespace {

// Sets owner and mode through a descriptor, never following a symbolic link.
// ENOENT counts as done: there is nothing to hand over.
bool hand_over(const std::string& path, uid_t uid, gid_t gid) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool ok = ::fchown(fd, uid, gid) == 0 && ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool give_configuration_to(const std::string& user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    std::printf("Error: the service user %s does not exist\n", user.c_str());
    return false;
  }
  // The store locks writers on "<file>.lock" beside the file: the service
  // must be able to open it as well.
  const std::string path = platform::config_file_path();
  for (const std::string& file : {path, path + ".lock"}) {
    if (!hand_over(file, entry.pw_uid, entry.pw_gid)) {
      std::printf("Error: could not give %s to the user %s: %s\n", file.c_str(), user.c_str(),
                  std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace gatesetup
