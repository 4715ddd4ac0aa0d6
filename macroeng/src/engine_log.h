// Log macros of the engine: the interpreter's lines name the source "script",
// the device commands' lines name "subscrips".
#pragma once

#include "baseutil.h"

#define SCR_LOG(...) logputd(1, "script", __LINE__, __VA_ARGS__)
#define SUB_LOG(...) logputd(1, "subscrips", __LINE__, __VA_ARGS__)
#define SUB_LOG_ERROR(...) logputd(0, "subscrips", __LINE__, __VA_ARGS__)
#define SUB_FILE_LOG(...) logput(1, "subscrips", __LINE__, __VA_ARGS__)
#define SUB_FILE_LOG_ERROR(...) logput(0, "subscrips", __LINE__, __VA_ARGS__)
