// Number of open descriptors of this process, for leak checks.
#pragma once

#include <dirent.h>

namespace tcplink_test {

inline int open_fd_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

}  // namespace tcplink_test
