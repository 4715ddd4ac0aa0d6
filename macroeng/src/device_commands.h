// The device statements: OFF_HOOK and ON_HOOK send a request for the channel
// in rgs_channel to the "dialhub" daemon of the daemon directory; SLEEP
// pauses the script; DISPLAY logs a value; PLAY, RECORD and DTMF only log.
//
// Thread-safety: every call makes its own connection; any slot thread.
#pragma once

namespace macroeng {

constexpr int kOffHookCode = 1001;
constexpr int kOnHookCode = 1002;
constexpr int kDaemonReplyWait = 30;  // seconds

int sub_off_hook(int slot, int context);
int sub_on_hook(int slot, int context);
// Sends one hook request to the first active dialhub entry that accepts it.
// 0; -1 when NumDaemonConfig cannot be read.
int sub_daemon_request(int channel, int code);
int sub_sleep(int slot, int context, const char* text);
int sub_display(int slot, int context, const char* line);
int sub_src_play(const char* line);
int sub_src_record(const char* line);
int sub_get_dtmf(const char* line);

}  // namespace macroeng
