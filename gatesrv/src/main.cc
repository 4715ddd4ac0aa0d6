// gatesrv: the SQL bridge server. Takes no command-line arguments (the
// process monitor passes one, which is ignored).
#include "server_process.h"

int main() { gatesrv::run_server(); }
