/*
 * macroeng: the telephony macro script engine.
 *
 * A host claims one of 32 script slots for a script file with scr_func, hands
 * variables to the slot's global area with scr_func_set_string and
 * scr_func_set_value, and lets the slot's own thread run the script's
 * procedure "main" with scr_func_run. When "main" ends, the slot is freed.
 * What a script does reaches the outside through the log and through the hook
 * requests sent to the "dialhub" daemon of the daemon directory.
 *
 * Thread-safety: all four functions may be called from any thread at any
 * time; slot claims are atomic and a slot's global area is serialised between
 * the host and the slot thread.
 */
#ifndef MACROENG_H
#define MACROENG_H

#include "ulm_export.h"

ULM_EXTERN_C_BEGIN

/* Claims the lowest free slot for the script file at path (at most 1155
 * characters) and starts its waiting slot thread. Returns the slot number
 * 0..31, or -1 when all slots are claimed or path is null or too long. */
ULM_EXPORT int scr_func(const char* path);

/* Lets the script of a claimed slot start. Returns 0, or -1 for a number
 * outside 0..31 or a free slot. A second call changes nothing. */
ULM_EXPORT int scr_func_run(int slot);

/* Adds a STRING (scr_func_set_string) or VALUE (scr_func_set_value) variable
 * to the slot's global area. Name and value are each taken from their first
 * non-blank character up to the next blank. Returns 0, or -1 for a slot that
 * is not claimed, null arguments, a full area or an over-long name or value. */
ULM_EXPORT int scr_func_set_string(int slot, const char* name, const char* value);
ULM_EXPORT int scr_func_set_value(int slot, const char* name, const char* value);

ULM_EXTERN_C_END

#endif /* MACROENG_H */
