// File contexts: 16 process-wide records, each holding a loaded script text
// (or sharing one, for a CALL clone), a read position and a local variable
// area; the line readers and the procedure search work on them.
//
// Thread-safety: claiming and releasing a context is atomic and may happen
// from any thread; a claimed context is used only by the thread whose run
// claimed it.
#pragma once

#include <cstddef>

#include "platform/global_memory.h"

namespace macroeng {

constexpr int kContextCount = 16;
constexpr std::size_t kLineSize = 1024;  // a line holds at most 1023 characters

// Loads a script file into a newly claimed context. Returns its number, or -1
// (no free context, or the file cannot be loaded; logged except the former).
int scr_open_file(const char* path);
// Frees the text and the local area of a context that loaded its file.
int scr_close_file(int context);
// Claims a context sharing `context`'s text and position, with its own empty
// local area. Returns its number or -1.
int scr_clone_context(int context);
// Frees a clone's local area and its record (the text stays with its owner).
void scr_release_clone(int context);

// Forward reader: 1 a line was read into out (1024 bytes); 0 no line; -1 no
// text. A line longer than 1023 characters is cut and marks the context (see
// scr_line_was_cut).
int scr_read_line(int context, char* out);
// Backward reader: returns the line before the one just read forward.
// 1 a line was read; 0 no earlier line; -1 no text.
int scr_read_prev_line(int context, char* out);
// Next line holding a non-blank character, from that character on, into out
// (size bytes, filled with zeros first). 1 read; 0 none left.
int scr_next_statement(int context, char* out, std::size_t size);
// Searches the text from its start for the first PROC line whose name begins
// with `name`. 0 found (position after the PROC line); -1 not found.
int scr_find_proc(int context, const char* name);

// True when the last line read from the context was longer than 1023
// characters and was cut.
bool scr_line_was_cut(int context);
// Read position of a context, and setting it.
int scr_context_pos(int context);
void scr_set_context_pos(int context, int pos);
// The context's local area handle; null when the context is out of range or
// free.
platform::GlobalHandle context_local_area(int context);

}  // namespace macroeng
