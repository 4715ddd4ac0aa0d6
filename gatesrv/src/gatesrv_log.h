// Log helpers of the bridge server. Every line goes to the shared log file;
// GS_LOG lines are echoed on the console too (logputd), GS_FILE_LOG lines go
// to the file only (logput).
#pragma once

#include "baseutil.h"

#define GS_NORMAL 1
#define GS_ERROR 0
#define GS_LOG(flag, ...) logputd((flag), __FILE__, __LINE__, __VA_ARGS__)
#define GS_FILE_LOG(flag, ...) logput((flag), __FILE__, __LINE__, __VA_ARGS__)
