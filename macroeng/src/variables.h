// Script variables in three scopes: the process's shared area, a slot's
// global area and a file context's local area. Lookups search shared, then
// global, then local, and take the first record of the wanted type and name.
//
// Thread-safety: the shared area is guarded by one lock held across each
// whole search, creation or change; a slot's global area by the slot's lock;
// a local area belongs to the thread running its context.
#pragma once

#include "records.h"

namespace macroeng {

// Copies the value of the first variable of `type` and `name` into out (1024
// bytes). 0 found; -1 not found or an area is missing.
int scr_var_get(int slot, int context, int type, const char* name, char* out);

// Adds a record to the area of `scope`. Name and value (null: empty) are each
// cut at their first blank after leading blanks. 0 created; -1 area full or
// missing, or name over 255 / value over 1023 characters (logged).
int scr_var_create(int scope, int slot, int context, const char* name, int type,
                   const char* value);

// Declares a SHARED variable: finds the shared record of `type` and the
// name's first word, or adds it with an empty value when there is none, so a
// declaration that runs again (in a loop, or in every script run) keeps the
// one record and its value. 0 found or added; -1 area full or name over 255
// characters (logged).
int scr_var_share(const char* name, int type);

// Replaces the whole value of an existing variable, or creates a LOCAL one
// with the value's first word. 0 done; -1 otherwise.
int scr_var_set(int slot, int context, int type, const char* name, const char* value);

}  // namespace macroeng
