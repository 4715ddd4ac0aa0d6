// Number of open sockets of this process, for leak checks. Only sockets
// count: the log writer keeps its log file and its change watch open from the
// first log line on, which is not a leak of the code under test.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tcplink_test {

inline int open_fd_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::strncmp(target, "socket:", 7) == 0) ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace tcplink_test
