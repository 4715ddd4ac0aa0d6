// gatemon: keeps the bridge server running. With the single argument "-95" it
// runs in the foreground; otherwise it runs as the systemd service gatemon.
#include <cstring>

#include "console_mode.h"
#include "service_mode.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-95") == 0) gatemon::run_console_mode();
  return gatemon::run_service_mode();
}
