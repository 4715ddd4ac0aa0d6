// The gatemon unit file: its text, its creation and its removal.
#include "service_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "configuration_writer.h"
#include "platform/service_manager.h"

namespace gatesetup {
namespace {

constexpr const char* kServiceName = "gatemon";

std::string unit_file_path() { return platform::service_unit_dir() + "/gatemon.service"; }


// A value (already usable_in_unit) as one literal word of a unit file.
// Plain values stay as they are; others go inside double quotes with "%"
// doubled (specifiers). "$" needs nothing: systemd expands variables in
// command arguments only, never in the program path or in Environment=.
std::string unit_quoted(const std::string& text) {
  if (text.find_first_of(" \t%;") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool is_writable_directory(const std::string& dir) {
  struct stat info {};
  return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the unit file (never replacing one) and reloads the service
// manager; a unit the manager could not take is removed again.
bool create_unit(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = platform::run_service_manager({"daemon-reload"}) == 0;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

bool usable_in_unit(const std::string& path) {
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

bool unit_file_text(const std::string& monitor_path, const std::string& registry_file,
                    std::string* text) {
  if (!usable_in_unit(monitor_path) || !usable_in_unit(registry_file)) return false;
  *text = "[Unit]\n"
          "Description=Velmora Service\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "ExecStart=" + unit_quoted(monitor_path) + "\n"
          "ExecReload=/bin/kill -HUP $MAINPID\n"
          "KillMode=process\n"
          // A monitor that crashes (a fault, an OOM kill) is started again
          // and adopts the bridge server left running; a clean stop (exit
          // code 0) stays stopped.
          "Restart=on-failure\n"
          "RestartSec=2\n";
  if (!registry_file.empty()) {
    *text += "Environment=" + unit_quoted("ULM_REGISTRY_FILE=" + registry_file) + "\n";
  }
  return true;
}

bool install_service(Language language, const std::string& install_dir) {
  const Messages& text = messages(language);
  const std::string dir = platform::service_unit_dir();
  if (!is_writable_directory(dir)) {
    std::fputs("Could not open the service program\n", stdout);
    return false;
  }
  const std::string monitor_path = monitor_program_path(install_dir);
  std::printf("%s%s\n", text.path_label, monitor_path.c_str());

  // The service runs in "/": a relative configuration path is made absolute.
  const char* registry = std::getenv("ULM_REGISTRY_FILE");
  std::string registry_path;
  if (registry != nullptr && registry[0] != '\0') {
    std::error_code error;
    registry_path = std::filesystem::absolute(registry, error).string();
  }
  std::string unit;
  const bool created = unit_file_text(monitor_path, registry_path, &unit) &&
                       create_unit(unit_file_path(), unit);
  std::fputs(created ? text.service_completed : "Error: Could not setup the Service program\n",
             stdout);
  std::fflush(stdout);
  return created;
}

bool remove_service() {
  const std::string path = unit_file_path();
  if (::access(platform::service_unit_dir().c_str(), X_OK) != 0 ||
      ::access(path.c_str(), F_OK) != 0) {
    std::fputs("Could not access to the service program\n", stdout);
    return false;
  }
  // "is-active" prints one state word; an empty answer means the manager
  // could not be asked.
  std::string state;
  platform::run_service_manager({"is-active", kServiceName}, &state);
  state = state.substr(0, state.find_first_of(" \t\r\n"));
  if (state.empty()) {
    std::fputs("Error: Could not get the status of the service\n", stdout);
    return false;
  }
  const bool stopped = state == "inactive" || state == "failed" || state == "unknown";
  if (!stopped) {
    std::fputs("サービスを停止しています・・・\n", stdout);
    std::fflush(stdout);
    if (platform::run_service_manager({"stop", kServiceName}) != 0) {
      std::fputs("Error: Could not stop the Service\n", stdout);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  if (::unlink(path.c_str()) != 0 || platform::run_service_manager({"daemon-reload"}) != 0) {
    std::fputs("Error: Could not delete the Service program\n", stdout);
    return false;
  }
  std::fputs("★ サービス停止完了\n", stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace gatesetup
