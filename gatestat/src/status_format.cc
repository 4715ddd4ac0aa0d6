// Table, JSON, Prometheus and summary forms of the status figures.
#include "status_format.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "framing/status_names.h"

namespace gatestat {
namespace {

// Renders a list of status figures as a table, a JSON object, Prometheus text or a single line.
// The table and the summary pick the figures they know by name, while the JSON and Prometheus
// forms walk the whole list, so a figure with no special handling still appears there. Both of
// these first collect text per name and then write it in first-seen order, because figures of one
// family need not be adjacent in the input. Lookups go through find_figure() and figure_number(),
// and no state outlives a call.
constexpr const char* kPrefix = "gatesrv_";
// The common family name of the bucket, sum and count figures; format_prometheus() declares the
// histogram under it.
constexpr const char* kHistogram = status_names::kRequestLatencySeconds;

struct Help {
  const char* name;
  const char* text;
};

// One line of help per figure (Prometheus "# HELP").
constexpr Help kHelp[] = {
    {status_names::kProcessId, "Process id of the bridge server."},
    {status_names::kStartTimeSeconds, "Start time of the bridge server, seconds since the epoch."},
    {status_names::kUptimeSeconds, "Seconds since the bridge server started."},
    {status_names::kLogType, "Log level: 0 nothing, 1 errors only, other values everything."},
    {status_names::kWriteCache, "1 while the write cache is on (WriteCashe=1), else 0."},
    {status_names::kSessionsOpen, "Client sessions open now."},
    {status_names::kSessionsPeak, "Most client sessions open at once since the start."},
    {status_names::kSessionsStartedTotal, "Client sessions started."},
    {status_names::kSessionsRefusedTotal,
     "Client connections refused because the session table was full."},
    {status_names::kClientsRefusedTotal,
     "Client connections refused because gsv_allow_clients does not list the peer."},
    {status_names::kConnectionsWaiting,
     "Client connections waiting for their whole request, without a session."},
    {status_names::kRequestsBrokenTotal, "Client requests with a framing or length error."},
    {status_names::kRequestsSelectTotal, "SELECT requests."},
    {status_names::kRequestsWriteDirectTotal, "WRITE requests executed at once (write cache off)."},
    {status_names::kRequestsWriteCachedTotal, "WRITE requests taken into the write cache."},
    {status_names::kRequestsUnknownTotal, "Requests with an unknown command."},
    {status_names::kRepliesNgTotal, "Requests answered NG."},
    {status_names::kRequestsRefusedTotal, "Client requests and connections refused, by reason."},
    {status_names::kRequestLatencySeconds,
     "Time from a whole request to its final reply, answered requests."},
    {status_names::kRequestLatencyP50Seconds,
     "Median latency of the requests answered in the last minute."},
    {status_names::kRequestLatencyP99Seconds,
     "99th percentile latency of the requests answered in the last minute."},
    {status_names::kGroups, "Data-source groups configured."},
    {status_names::kPoolConfigured, "Connections configured for the group."},
    {status_names::kPoolLoggedOn, "Connections of the group logged on."},
    {status_names::kPoolInUse, "Connections of the group in use by a request."},
    {status_names::kPoolIdle, "Connections of the group idle."},
    {status_names::kPoolReconnecting, "Connections of the group lost and being reconnected."},
    {status_names::kPoolReconnectsTotal,
     "Reconnects of lost connections of the group that succeeded."},
    {status_names::kPoolWaiting, "Requests waiting for a connection of the group now."},
    {status_names::kPoolWaitsTotal, "Requests that had to wait for a connection of the group."},
    {status_names::kPoolWaitSecondsTotal,
     "Time requests spent waiting for a connection of the group."},
    {status_names::kPoolWaitFailuresTotal,
     "Requests that got no connection of the group within the minute."},
    {status_names::kCacheSlotsInUse, "Write-cache slots holding a text."},
    {status_names::kCacheOldestAgeSeconds, "Age of the oldest text in the write cache."},
    {status_names::kCacheStoredTotal, "WRITE texts stored in the write cache."},
    {status_names::kCacheExecutedTotal, "Cached texts executed successfully."},
    {status_names::kCacheRetriesTotal, "Cached texts that failed and were kept for a retry."},
    {status_names::kCacheBackupsTotal, "Backup files of the write cache written."},
    {status_names::kCacheReloadedTotal,
     "Cached texts reloaded at the start (backup files, write journal)."},
    {status_names::kCacheBadDataTotal, "Texts written to bad-data files."},
};

// The fallback keeps the HELP line from being empty when a figure has no entry in kHelp.
const char* help_of(const std::string& name) {
  for (const Help& h : kHelp) {
    if (name == h.name) return h.text;
  }
  return "Status figure of the bridge server.";
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the ending.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The whole text must be consumed, so "2001_4_13_A" is no number. strtod also takes "inf" and
// "nan", which JSON cannot hold as numbers; they are refused here and end up quoted in JSON and
// left out of the Prometheus text.
bool is_number(const std::string& value) {
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return !value.empty() && end == value.c_str() + value.size() && value != "inf" && value != "nan";
}

// An absent or non-numeric figure counts as 0, unlike text_of(), which shows "-" for an absent
// one.
double number(const std::vector<Figure>& f, const char* name, const std::string& label = "") {
  return figure_number(f, name, label);
}

std::string text_of(const std::vector<Figure>& f, const char* name) {
  const std::string* value = find_figure(f, name);
  return value != nullptr ? *value : "-";
}

// "12" or, with a previous sample, "12 (0.4/s)".
std::string total(const std::vector<Figure>& f, const std::vector<Figure>* previous,
                  double seconds, const char* name, const std::string& label = "") {
  double now = number(f, name, label);
  char out[64];
  // A rate needs both an earlier sample and a positive interval; the second condition also
  // prevents a division by zero.
  if (previous != nullptr && seconds > 0) {
    // With 12 now, 8 before and 10 seconds between them, the rate is 0.4 and the result "12
    // (0.4/s)".
    double rate = (now - figure_number(*previous, name, label)) / seconds;
    // A total smaller than before, as after a restart of the bridge, would give a negative rate
    // and is shown as 0.0/s.
    std::snprintf(out, sizeof out, "%.0f (%.1f/s)", now, rate < 0 ? 0 : rate);
  } else {
    std::snprintf(out, sizeof out, "%.0f", now);
  }
  return out;
}

// The format must hold exactly one conversion, and that for a double, such as "%.1f".
std::string fixed(double value, const char* format) {
  char out[64];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

// Drops the fraction and splits the rest: 93784 seconds become "1d 02:03:04", since 93784 is 86400
// + 2 * 3600 + 3 * 60 + 4.
std::string duration(double seconds) {
  long s = static_cast<long>(seconds);
  char out[64];
  std::snprintf(out, sizeof out, "%ldd %02ld:%02ld:%02ld", s / 86400, s / 3600 % 24, s / 60 % 60,
                s % 60);
  return out;
}

// Uses the time zone of the machine that formats the text, not the bridge's. localtime_r fills the
// caller's struct, where localtime would share a static one between threads.
std::string local_time(double seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  return out;
}

// The Prometheus label name of a labelled figure's label.
const char* label_name(const std::string& name) {
  // Every other labelled figure counts as a pool figure. Histogram buckets do not come here,
  // because format_prometheus() gives them their le label first.
  return name == status_names::kRequestsRefusedTotal ? "reason" : "group";
}

// Group numbers in the order the figures name them.
std::vector<std::string> groups_of(const std::vector<Figure>& figures) {
  std::vector<std::string> groups;
  for (const Figure& f : figures) {
    // One figure stands for the group, which gives one entry per group; a group without this
    // figure gets no row in the table and no part in the summary.
    if (f.name != status_names::kPoolConfigured) continue;
    groups.push_back(f.label);
  }
  return groups;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Unsigned on purpose: with a signed char, bytes from 0x80 up would be negative and fall into
  // the control-character branch. As it is, UTF-8 passes through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A number is copied as the bridge wrote it, so no digits are lost through a conversion to double.
std::string json_value(const std::string& value) {
  return is_number(value) ? value : json_string(value);
}

}  // namespace

std::string format_table(const std::vector<Figure>& f, const std::vector<Figure>* previous,
                         double seconds) {
  // Formats a running total with the same previous sample and interval throughout the table.
  // Momentary values go through text_of() or number() and never show a rate.
  auto t = [&](const char* name, const std::string& label = "") {
    return total(f, previous, seconds, name, label);
  };
  std::string out;
  out += "gatesrv " + text_of(f, status_names::kVersion) + ", process " +
         text_of(f, status_names::kProcessId) + ", up " +
         duration(number(f, status_names::kUptimeSeconds)) + " (since " +
         local_time(number(f, status_names::kStartTimeSeconds)) + "), log_type " +
         text_of(f, status_names::kLogType) + ", write cache " +
         (number(f, status_names::kWriteCache) == 1 ? "on" : "off") + "\n\n";
  out += "sessions   open " + text_of(f, status_names::kSessionsOpen) + "   peak " +
         text_of(f, status_names::kSessionsPeak) + "   started " +
         t(status_names::kSessionsStartedTotal) + "   refused " +
         t(status_names::kSessionsRefusedTotal) + "   broken requests " +
         t(status_names::kRequestsBrokenTotal) + "\n";
  out += "requests   SELECT " + t(status_names::kRequestsSelectTotal) + "   WRITE direct " +
         t(status_names::kRequestsWriteDirectTotal) + "   WRITE cached " +
         t(status_names::kRequestsWriteCachedTotal) + "   unknown " +
         t(status_names::kRequestsUnknownTotal) + "   NG " + t(status_names::kRepliesNgTotal) +
         "\n";
  // Refusals by reason, in the order the bridge gives them, five a line.
  std::string refusals;
  int shown = 0;
  for (const Figure& figure : f) {
    if (figure.name != status_names::kRequestsRefusedTotal) continue;
    // Starts a new line before the 6th, 11th and so on, when `shown` is 5, 10 and so on. The 11
    // blanks match the width of "refused    ", so the reasons line up.
    refusals += std::string(shown == 0       ? ""
                            : shown % 5 == 0 ? "\n           "
                                             : "   ") +
                figure.label + " " + t(status_names::kRequestsRefusedTotal, figure.label);
    ++shown;
  }
  // Without any refusal figure the whole block is left out, including the count of waiting
  // connections.
  if (shown > 0) {
    out += "refused    " + refusals + "\n           connections waiting for their request " +
           text_of(f, status_names::kConnectionsWaiting) + "\n";
  }
  // The percentiles arrive in seconds and are shown in milliseconds: 0.0125 becomes "12.5 ms".
  out += "latency    answered " + t(status_names::kRequestLatencySecondsCount) +
         "   last minute p50 " +
         fixed(number(f, status_names::kRequestLatencyP50Seconds) * 1000, "%.1f") + " ms   p99 " +
         fixed(number(f, status_names::kRequestLatencyP99Seconds) * 1000, "%.1f") + " ms\n\n";

  char row[256];
  // Header and rows are two separate formats with the same column widths, so a width must be
  // changed in both. The widths are minimums: a long total with its rate pushes the later columns
  // to the right.
  std::snprintf(row, sizeof row, "%-6s %10s %9s %6s %5s %12s %10s %7s %12s %8s %13s\n", "group",
                "configured", "logged on", "in use", "idle", "reconnecting", "reconnects",
                "waiting", "waits", "wait s", "wait failures");
  out += row;
  for (const std::string& g : groups_of(f)) {
    // Columns that may carry a rate arrive as finished text from t() and use %s; the others are
    // plain numbers.
    std::snprintf(
        row, sizeof row, "%-6s %10.0f %9.0f %6.0f %5.0f %12.0f %10s %7.0f %12s %8.1f %13s\n",
        g.c_str(), number(f, status_names::kPoolConfigured, g),
        number(f, status_names::kPoolLoggedOn, g), number(f, status_names::kPoolInUse, g),
        number(f, status_names::kPoolIdle, g), number(f, status_names::kPoolReconnecting, g),
        t(status_names::kPoolReconnectsTotal, g).c_str(), number(f, status_names::kPoolWaiting, g),
        t(status_names::kPoolWaitsTotal, g).c_str(),
        number(f, status_names::kPoolWaitSecondsTotal, g),
        t(status_names::kPoolWaitFailuresTotal, g).c_str());
    out += row;
  }
  out += "\ncache      queued " + text_of(f, status_names::kCacheSlotsInUse) + "   oldest " +
         text_of(f, status_names::kCacheOldestAgeSeconds) + " s   stored " +
         t(status_names::kCacheStoredTotal) + "   executed " +
         t(status_names::kCacheExecutedTotal) + "   retries " +
         t(status_names::kCacheRetriesTotal) + "\n           backups " +
         t(status_names::kCacheBackupsTotal) + "   reloaded at start " +
         t(status_names::kCacheReloadedTotal) + "   bad data " +
         t(status_names::kCacheBadDataTotal) + "\n";
  return out;
}

std::string format_json(const std::vector<Figure>& figures) {
  // Members in the order of the figures; labelled ones gathered under one
  // member each.
  std::vector<std::string> order;
  // Holds a finished value for an unlabelled figure, but only the inside of an object, without
  // braces, for a labelled one.
  std::map<std::string, std::string> members;
  std::map<std::string, std::string> pool;  // group -> its members
  // Needed beside the map, which would sort group "10" before "2".
  std::vector<std::string> pool_order;
  for (const Figure& f : figures) {
    if (f.label.empty()) {
      // A repeated name keeps its first place in the output and takes the last value, so no member
      // is written twice.
      if (members.count(f.name) == 0) order.push_back(f.name);
      members[f.name] = json_value(f.value);
    } else if (f.name.rfind("pool_", 0) == 0) {
      if (members.count("pool") == 0) {
        order.push_back("pool");
        // Only reserves the place of "pool" in the order; its content is built in the map `pool`.
        members["pool"] = "";
      }
      if (pool.count(f.label) == 0) pool_order.push_back(f.label);
      std::string& group = pool[f.label];
      // Dropping the five characters of "pool_" turns pool_configured of group 0 into "configured"
      // inside member "0".
      group += std::string(group.empty() ? "" : ",") + json_string(f.name.substr(5)) + ":" +
               json_value(f.value);
    } else {
      if (members.count(f.name) == 0) order.push_back(f.name);
      std::string& object = members[f.name];
      // Each label adds one pair, so the refusals grow to "nul_byte":0,"data_broken":0 and so on.
      object += std::string(object.empty() ? "" : ",") + json_string(f.label) + ":" +
                json_value(f.value);
    }
  }
  std::string out = "{";
  bool first = true;
  for (const std::string& name : order) {
    out += std::string(first ? "" : ",") + json_string(name) + ":";
    first = false;
    if (name == "pool") {
      out += "{";
      for (std::size_t i = 0; i < pool_order.size(); ++i) {
        out += std::string(i == 0 ? "" : ",") + json_string(pool_order[i]) + ":{" +
               pool[pool_order[i]] + "}";
      }
      out += "}";
    } else if (find_figure(figures, name) == nullptr) {
      // find_figure() without a label matches unlabelled figures only, so finding none means that
      // this member was gathered from labels and still lacks its braces.
      out += "{" + members[name] + "}";
    } else {
      out += members[name];
    }
  }
  return out + "}\n";
}

std::string format_prometheus(const std::vector<Figure>& figures) {
  // Families in first-seen order, each with its samples, so that every
  // family's samples stand together after its HELP and TYPE lines.
  struct Family {
    std::string type;
    std::vector<std::string> samples;
  };
  std::vector<std::string> order;
  std::map<std::string, Family> families;
  // Returns the family's entry, creating it at first sight; the type given then stays. The
  // reference points into a std::map, where later insertions do not move it.
  auto family = [&](const std::string& name, const std::string& type) -> Family& {
    if (families.count(name) == 0) {
      order.push_back(name);
      families[name].type = type;
    }
    return families[name];
  };
  for (const Figure& f : figures) {
    // Must come before the number test, which would drop the version. The text goes into a label,
    // and the sample itself has the constant value 1.
    if (f.name == status_names::kVersion) {
      family("info", "gauge").samples.push_back(std::string(kPrefix) + "info{version=\"" +
                                                f.value + "\"} 1");
      continue;
    }
    // A Prometheus sample value has to be a number, so other text figures are left out.
    if (!is_number(f.value)) continue;
    // Only these three names join the histogram family. The percentile figures run on to the
    // general case and become gauges.
    if (f.name.rfind(kHistogram, 0) == 0 && (f.name == status_names::kRequestLatencySecondsBucket ||
                                             f.name == status_names::kRequestLatencySecondsSum ||
                                             f.name == status_names::kRequestLatencySecondsCount)) {
      // The label of a bucket is its upper bound, e.g. le="+Inf"; the sum and the count have no
      // label and stay bare.
      std::string labels = f.label.empty() ? "" : "{le=\"" + f.label + "\"}";
      family(kHistogram, "histogram").samples.push_back(kPrefix + f.name + labels + " " + f.value);
      continue;
    }
    // For pool_configured with label 0 and value 2 the line becomes
    // gatesrv_pool_configured{group="0"} 2.
    std::string labels =
        f.label.empty() ? "" : "{" + std::string(label_name(f.name)) + "=\"" + f.label + "\"}";
    // The name alone decides the type, so a running total whose name lacks "_total" would be
    // declared a gauge.
    family(f.name, ends_with(f.name, "_total") ? "counter" : "gauge")
        .samples.push_back(kPrefix + f.name + labels + " " + f.value);
  }
  std::string out;
  for (const std::string& name : order) {
    const Family& fam = families[name];
    // "info" is made up here and is no figure of the bridge, hence its help text is not in kHelp.
    out += "# HELP " + std::string(kPrefix) + name + " " +
           (name == "info" ? "Version of the bridge server." : help_of(name)) + "\n";
    out += "# TYPE " + std::string(kPrefix) + name + " " + fam.type + "\n";
    for (const std::string& sample : fam.samples) out += sample + "\n";
  }
  return out;
}

// Absent figures read as 0, and a reply without pool figures simply has no pool part. The text
// carries no line end.
std::string format_summary(const std::vector<Figure>& f) {
  std::string out =
      "Running: " + fixed(number(f, status_names::kSessionsOpen), "%.0f") + " sessions";
  for (const std::string& g : groups_of(f)) {
    out += ", pool " + g + ": " + fixed(number(f, status_names::kPoolInUse, g), "%.0f") + "/" +
           fixed(number(f, status_names::kPoolConfigured, g), "%.0f") + " busy, " +
           fixed(number(f, status_names::kPoolWaiting, g), "%.0f") + " waiting";
  }
  out += ", cache " + fixed(number(f, status_names::kCacheSlotsInUse), "%.0f") + " queued";
  return out;
}

}  // namespace gatestat
