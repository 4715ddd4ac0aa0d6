/*
 * urltok: two helpers for HTTP query strings and form bodies of the form
 * name=value&name=value. GetToken finds one parameter and copies its value as
 * it stands; DecodeData turns a form-encoded value ("+" for a blank, "%" and
 * two hexadecimal digits for a byte) back into plain bytes.
 *
 * Thread-safety: neither function keeps state; both may be called from any
 * thread. Texts are NUL-terminated byte strings; buffers belong to the caller.
 */
#ifndef URLTOK_H
#define URLTOK_H

#include "ulm_export.h"

ULM_EXTERN_C_BEGIN

/* Looks up the first pair of `query` whose name equals `name` (byte for byte,
 * case-sensitive) and copies its still-encoded value, up to the next "&" or
 * the end, into `value`. Names of more than 1023 characters never match.
 * `value` needs room for strlen(query) + 1 bytes; it is set empty first.
 * Returns 0 when found, -1 otherwise (also for an empty or null query). */
ULM_EXPORT int GetToken(const char* query, const char* name, char* value);

/* Decodes `src` into `dst`, which must hold size + 1 bytes: clears dst[0..size),
 * stores at most `size` decoded bytes and a NUL after them; the rest of the
 * text is read but dropped. A "%" with fewer than two characters after it is
 * kept as it stands. A negative size writes nothing. Returns 0. */
ULM_EXPORT int DecodeData(const char* src, char* dst, int size);

ULM_EXTERN_C_END

#endif /* URLTOK_H */
