/*
 * baseutil: the shared log writer, configuration access, bit-field helpers,
 * console and system utilities, and global memory handles of the system.
 *
 * Thread-safety: every function may be called from any thread of any process;
 * none keeps state between calls (the configuration is read on every call).
 */
#ifndef BASEUTIL_H
#define BASEUTIL_H

#include "ulm_export.h"

ULM_EXTERN_C_BEGIN

/* Log writer. flag 1 = normal line (NORML), 0 = error line (ERROR). Whether a
 * line is written, and where, follows log_type and log_name on every call.
 * The message is printf-formatted into 8192 bytes (longer texts are cut) and
 * carries its own line end. All three return 0. */
ULM_EXPORT int logput(int flag, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
/* As logput, and echoes "time : message" on standard output when written. */
ULM_EXPORT int logputd(int flag, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
/* 1 when a line of flag would be written now (log_type and log_name as read
 * by logput), else 0. Lets a caller that writes many lines in one burst
 * decide once instead of formatting lines that are not written. */
ULM_EXPORT int logwanted(int flag);
/* logquiet(1): until logquiet(0), normal lines (flag not 0) that the calling
 * thread logs, through any library, are dropped at once, with no system
 * call; error lines are untouched. For a thread that has found with
 * logwanted(1) that its normal lines are not written and will log many of
 * them in one short task. Returns 0. */
ULM_EXPORT int logquiet(int on);
/* A header line with the message, then hex dump lines of data[0..last]. */
ULM_EXPORT int logdmp(int flag, const char* source, int line, const void* data, int last,
                      const char* format, ...) __attribute__((format(printf, 6, 7)));

/* Configuration. sub_regread clears buffer[0..size) and reads the named value
 * into it: 0, or -1 when missing or too long (logged as a normal line).
 * sub_regwrite stores text under name: 0, or -1 (error line naming the value). */
ULM_EXPORT int sub_regread(const char* name, char* buffer, unsigned int size);
ULM_EXPORT int sub_regwrite(const char* name, const char* text);

/* Bit fields of one octet, bits numbered 8 (most significant) down to 1. */
ULM_EXPORT int sub_bitload(const unsigned char* octet, int top, int width);
ULM_EXPORT int sub_bit_dmp(const unsigned char* octet, int top, int width, char* out);

/* Console and system utilities. */
ULM_EXPORT int sub_get_password(const char* prompt, char* out, unsigned int size);
ULM_EXPORT int sub_reboot_system(void);
ULM_EXPORT int sub_reboot_system_ex(void);
ULM_EXPORT int sub_timecmp(const int* a, const int* b);

/* Global memory handles (movable, zero-filled blocks). global_alloc returns a
 * null handle on failure; global_lock gives the block's address; global_unlock
 * returns the remaining lock count; global_free returns a null handle on
 * success; global_size gives the size in bytes. */
ULM_EXPORT void* global_alloc(unsigned int size);
ULM_EXPORT void* global_lock(void* handle);
ULM_EXPORT int global_unlock(void* handle);
ULM_EXPORT void* global_free(void* handle);
ULM_EXPORT unsigned int global_size(void* handle);

ULM_EXTERN_C_END

#endif /* BASEUTIL_H */
