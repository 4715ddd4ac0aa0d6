// FOR and NEXT: the loop keeps no state of its own; NEXT walks back through
// the text to its FOR line, reads the head again and steps the variable.
//
// Thread-safety: used by one slot thread on its own context.
#pragma once

namespace macroeng {

// text: the FOR line after its three keyword characters. 0 the run goes on at
// the current position; -1 error.
int scr_for(int slot, int context, const char* text);
// 0 the run goes on (after NEXT, or at the loop body again); -1 error.
int scr_next(int slot, int context);
// 1 the loop continues; 0 it has finished; -1 error.
int scr_for_step(int slot, int context, const char* text);

}  // namespace macroeng
