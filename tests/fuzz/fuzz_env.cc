// Private folder, configuration file and quiet log for the fuzz targets.
#include "fuzz_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzenv {
namespace {

// Settles on a base folder, /dev/shm when it is a writable directory, else a non-empty TMPDIR,
// else /tmp.
std::string make_folder() {
  std::string base = "/dev/shm";
  struct stat st;
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  }
  // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
  std::string pattern = base + "/ulm-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

void remove_folder() {
  // The error_code overload reports failure without throwing, which matters in an exit handler.
  std::error_code ignored;
  std::filesystem::remove_all(folder(), ignored);
}

}  // namespace

const std::string& folder() {
  static const std::string dir = [] {
    std::string made = make_folder();
    return made;
  }();
  // Registered after dir is constructed: exit work runs in reverse order, so remove_folder still
  // finds dir alive when it calls folder().
  static const bool registered = [] { return std::atexit(remove_folder) == 0; }();
  (void)registered;
  return dir;
}

std::string path(const std::string& name) { return folder() + "/" + name; }

void replace_file(const std::string& file_path, const void* data, std::size_t size) {
  // The temporary name sits beside the target, because rename replaces a file in one step only
  // within one filesystem.
  std::string temp = file_path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::abort();
  }
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at done; an interrupted call is
  // simply repeated.
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), file_path.c_str()) != 0) {
    std::perror("rename");
    std::abort();
  }
}

std::string config_path() { return path("ulm.conf"); }

void write_config(const std::string& extra) {
  // The static initialiser redirects standard output on the first call only. The flush comes
  // before dup2 so that text already buffered still reaches the old destination.
  static const bool quiet = [] {
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      std::fflush(stdout);
      ::dup2(null_fd, STDOUT_FILENO);
      ::close(null_fd);
    }
    return true;
  }();
  (void)quiet;
  std::string text = "log_type=2\nlog_name=/dev/null\n" + extra;
  replace_file(config_path(), text.data(), text.size());
  ::setenv("ULM_REGISTRY_FILE", config_path().c_str(), 1);
}

int bind_loopback(int* port) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zero initialisation leaves the port at 0, which lets the kernel pick a free one; getsockname
  // then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("loopback port");
    std::abort();
  }
  *port = ntohs(address.sin_port);
  // The caller owns the descriptor, and closing it gives up the port.
  return sock;
}

}  // namespace fuzzenv
