// The StoreBadData rule: what becomes of a text whose statement failed for a
// cause that a retry would not cure, on the direct path (the client waits for
// the outcome) and in the write cache (the client was answered already).
//
//   StoreBadData 2        the text goes to a bad-data file, on either path;
//   StoreBadData 1        a cached text is dropped from its slot (the direct
//                         path treats 1 as the default);
//   any other, or absent  a cached text stays in its slot for a retry; a
//                         direct text is only logged.
//
// The rule is read from the configuration on every call, so a change takes
// effect with the next failure. Each path keeps its own wording of the lines.
//
// Thread-safety: may be called from any thread.
#pragma once

namespace gatesrv {

// Where the failed text came from; it picks the wording of the log lines.
enum class FailedText { kDirectSelect, kDirectWrite, kCached };

// What the rule did with the text.
enum class BadDataOutcome {
  kKept,           // a cached text stays for a retry
  kDropped,        // not stored anywhere (logged only)
  kWrittenToFile,  // handed to write_bad_data
};

// Applies StoreBadData to `text` (NUL-terminated), failed for good on path
// `from`: logs the rule's error line ("Registry key StoreBadData not found"
// first when it is absent) and, for 2, writes the bad-data file. A cached
// text that is dropped is not logged with its text here: the cache does that
// with its slot number.
BadDataOutcome apply_bad_data_rule(FailedText from, const char* text);

}  // namespace gatesrv
