// The statement interpreter: runs one procedure of a script file line by
// line, with assignments, declarations, IF blocks, CALL and EXECUTE, and
// hands loops and device commands to their own routines.
//
// Thread-safety: a run and all its nested runs execute on one slot thread.
#pragma once

namespace macroeng {

// Runs procedure `name` of the file at `path`, or, with a null path, of the
// CALL clone `context` (which the run then owns and releases). 0 or -1.
int scr_run_proc(const char* path, const char* name, int slot, int context);

int scr_assign_value(int slot, int context, const char* name, const char* text);
int scr_assign_string(int slot, int context, const char* name, const char* text);
// scope 1 SHARED, 2 GLOBAL.
int scr_declare(int slot, int context, int scope, const char* text);
int scr_execute(int slot, int context, const char* text);
int scr_call(int slot, int context, const char* text);

}  // namespace macroeng
