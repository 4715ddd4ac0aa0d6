// Asking a running bridge server for its status: the "STATUS" request on its
// control port, with a time limit on the whole exchange, and the parsing of
// the reply's "name value" lines. Used by gatestat and by the monitor.
//
// Thread-safety: any thread; no shared state.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gatestat {

// One line of a STATUS reply: "name value" or "name:label value".
struct Figure {
  std::string name;
  std::string label;  // empty when the line has none
  std::string value;
};

// Sends the five-digit frame "STATUS" to host:port (IPv4) and reads the
// reply frame, all within `limit`. Returns true with the reply text; false
// with a short reason in *error ("connection refused", "no reply within 3
// seconds", ...).
bool query_status(const std::string& host, int port, std::chrono::milliseconds limit,
                  std::string* text, std::string* error);

// Parses a STATUS reply. Returns false (and nothing in *figures) when a line
// is not "name[:label] value" with a name of lower-case letters, digits and
// underscores and a value without blanks.
bool parse_status(const std::string& text, std::vector<Figure>* figures);

// The value of an unlabelled figure (or of `name` with `label`), or nullptr.
const std::string* find_figure(const std::vector<Figure>& figures, const std::string& name,
                               const std::string& label = "");

// The figure as a number; `missing` when it is absent or not a number.
double figure_number(const std::vector<Figure>& figures, const std::string& name,
                     const std::string& label = "", double missing = 0);

}  // namespace gatestat
