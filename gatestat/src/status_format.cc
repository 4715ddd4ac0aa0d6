// Table, JSON, Prometheus and summary forms of the status figures.
#include "status_format.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace gatestat {
namespace {

constexpr const char* kPrefix = "gatesrv_";
constexpr const char* kHistogram = "request_latency_seconds";

struct Help {
  const char* name;
  const char* text;
};

// One line of help per figure (Prometheus "# HELP").
constexpr Help kHelp[] = {
    {"process_id", "Process id of the bridge server."},
    {"start_time_seconds", "Start time of the bridge server, seconds since the epoch."},
    {"uptime_seconds", "Seconds since the bridge server started."},
    {"log_type", "Log level: 0 nothing, 1 errors only, other values everything."},
    {"write_cache", "1 while the write cache is on (WriteCashe=1), else 0."},
    {"sessions_open", "Client sessions open now."},
    {"sessions_peak", "Most client sessions open at once since the start."},
    {"sessions_started_total", "Client sessions started."},
    {"sessions_refused_total", "Client connections refused because the session table was full."},
    {"clients_refused_total", "Client connections refused because gsv_allow_clients does not list the peer."},
    {"connections_waiting", "Client connections waiting for their whole request, without a session."},
    {"requests_broken_total", "Client requests with a framing or length error."},
    {"requests_select_total", "SELECT requests."},
    {"requests_write_direct_total", "WRITE requests executed at once (write cache off)."},
    {"requests_write_cached_total", "WRITE requests taken into the write cache."},
    {"requests_unknown_total", "Requests with an unknown command."},
    {"replies_ng_total", "Requests answered NG."},
    {"requests_refused_total", "Client requests and connections refused, by reason."},
    {"request_latency_seconds", "Time from a whole request to its final reply, answered requests."},
    {"request_latency_p50_seconds", "Median latency of the requests answered in the last minute."},
    {"request_latency_p99_seconds", "99th percentile latency of the requests answered in the last minute."},
    {"groups", "Data-source groups configured."},
    {"pool_configured", "Connections configured for the group."},
    {"pool_logged_on", "Connections of the group logged on."},
    {"pool_in_use", "Connections of the group in use by a request."},
    {"pool_idle", "Connections of the group idle."},
    {"pool_reconnecting", "Connections of the group lost and being reconnected."},
    {"pool_reconnects_total", "Reconnects of lost connections of the group that succeeded."},
    {"pool_waiting", "Requests waiting for a connection of the group now."},
    {"pool_waits_total", "Requests that had to wait for a connection of the group."},
    {"pool_wait_seconds_total", "Time requests spent waiting for a connection of the group."},
    {"pool_wait_failures_total", "Requests that got no connection of the group within the minute."},
    {"cache_slots_in_use", "Write-cache slots holding a text."},
    {"cache_oldest_age_seconds", "Age of the oldest text in the write cache."},
    {"cache_stored_total", "WRITE texts stored in the write cache."},
    {"cache_executed_total", "Cached texts executed successfully."},
    {"cache_retries_total", "Cached texts that failed and were kept for a retry."},
    {"cache_backups_total", "Backup files of the write cache written."},
    {"cache_reloaded_total", "Cached texts reloaded at the start (backup files, write journal)."},
    {"cache_bad_data_total", "Texts written to bad-data files."},
};

const char* help_of(const std::string& name) {
  for (const Help& h : kHelp) {
    if (name == h.name) return h.text;
  }
  return "Status figure of the bridge server.";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_number(const std::string& value) {
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return !value.empty() && end == value.c_str() + value.size() && value != "inf" && value != "nan";
}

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
  if (previous != nullptr && seconds > 0) {
    double rate = (now - figure_number(*previous, name, label)) / seconds;
    std::snprintf(out, sizeof out, "%.0f (%.1f/s)", now, rate < 0 ? 0 : rate);
  } else {
    std::snprintf(out, sizeof out, "%.0f", now);
  }
  return out;
}

std::string fixed(double value, const char* format) {
  char out[64];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

std::string duration(double seconds) {
  long s = static_cast<long>(seconds);
  char out[64];
  std::snprintf(out, sizeof out, "%ldd %02ld:%02ld:%02ld", s / 86400, s / 3600 % 24, s / 60 % 60,
                s % 60);
  return out;
}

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
  return name == "requests_refused_total" ? "reason" : "group";
}

// Group numbers in the order the figures name them.
std::vector<std::string> groups_of(const std::vector<Figure>& figures) {
  std::vector<std::string> groups;
  for (const Figure& f : figures) {
    if (f.name != "pool_configured") continue;
    groups.push_back(f.label);
  }
  return groups;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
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

std::string json_value(const std::string& value) {
  return is_number(value) ? value : json_string(value);
}

}  // namespace

std::string format_table(const std::vector<Figure>& f, const std::vector<Figure>* previous,
                         double seconds) {
  auto t = [&](const char* name, const std::string& label = "") {
    return total(f, previous, seconds, name, label);
  };
  std::string out;
  out += "gatesrv " + text_of(f, "version") + ", process " + text_of(f, "process_id") + ", up " +
         duration(number(f, "uptime_seconds")) + " (since " +
         local_time(number(f, "start_time_seconds")) + "), log_type " + text_of(f, "log_type") +
         ", write cache " + (number(f, "write_cache") == 1 ? "on" : "off") + "\n\n";
  out += "sessions   open " + text_of(f, "sessions_open") + "   peak " +
         text_of(f, "sessions_peak") + "   started " + t("sessions_started_total") +
         "   refused " + t("sessions_refused_total") + "   broken requests " +
         t("requests_broken_total") + "\n";
  out += "requests   SELECT " + t("requests_select_total") + "   WRITE direct " +
         t("requests_write_direct_total") + "   WRITE cached " + t("requests_write_cached_total") +
         "   unknown " + t("requests_unknown_total") + "   NG " + t("replies_ng_total") + "\n";
  // Refusals by reason, in the order the bridge gives them, five a line.
  std::string refusals;
  int shown = 0;
  for (const Figure& figure : f) {
    if (figure.name != "requests_refused_total") continue;
    refusals += std::string(shown == 0 ? "" : shown % 5 == 0 ? "\n           " : "   ") +
                figure.label + " " + t("requests_refused_total", figure.label);
    ++shown;
  }
  if (shown > 0) {
    out += "refused    " + refusals + "\n           connections waiting for their request " +
           text_of(f, "connections_waiting") + "\n";
  }
  out += "latency    answered " + t("request_latency_seconds_count") + "   last minute p50 " +
         fixed(number(f, "request_latency_p50_seconds") * 1000, "%.1f") + " ms   p99 " +
         fixed(number(f, "request_latency_p99_seconds") * 1000, "%.1f") + " ms\n\n";

  char row[256];
  std::snprintf(row, sizeof row, "%-6s %10s %9s %6s %5s %12s %10s %7s %12s %8s %13s\n", "group",
                "configured", "logged on", "in use", "idle", "reconnecting", "reconnects",
                "waiting", "waits", "wait s", "wait failures");
  out += row;
  for (const std::string& g : groups_of(f)) {
    std::snprintf(row, sizeof row, "%-6s %10.0f %9.0f %6.0f %5.0f %12.0f %10s %7.0f %12s %8.1f %13s\n",
                  g.c_str(), number(f, "pool_configured", g), number(f, "pool_logged_on", g),
                  number(f, "pool_in_use", g), number(f, "pool_idle", g),
                  number(f, "pool_reconnecting", g), t("pool_reconnects_total", g).c_str(),
                  number(f, "pool_waiting", g), t("pool_waits_total", g).c_str(),
                  number(f, "pool_wait_seconds_total", g), t("pool_wait_failures_total", g).c_str());
    out += row;
  }
  out += "\ncache      queued " + text_of(f, "cache_slots_in_use") + "   oldest " +
         text_of(f, "cache_oldest_age_seconds") + " s   stored " + t("cache_stored_total") +
         "   executed " + t("cache_executed_total") + "   retries " + t("cache_retries_total") +
         "\n           backups " + t("cache_backups_total") + "   reloaded at start " +
         t("cache_reloaded_total") + "   bad data " + t("cache_bad_data_total") + "\n";
  return out;
}

std::string format_json(const std::vector<Figure>& figures) {
  // Members in the order of the figures; labelled ones gathered under one
  // member each.
  std::vector<std::string> order;
  std::map<std::string, std::string> members;
  std::map<std::string, std::string> pool;  // group -> its members
  std::vector<std::string> pool_order;
  for (const Figure& f : figures) {
    if (f.label.empty()) {
      if (members.count(f.name) == 0) order.push_back(f.name);
      members[f.name] = json_value(f.value);
    } else if (f.name.rfind("pool_", 0) == 0) {
      if (members.count("pool") == 0) {
        order.push_back("pool");
        members["pool"] = "";
      }
      if (pool.count(f.label) == 0) pool_order.push_back(f.label);
      std::string& group = pool[f.label];
      group += std::string(group.empty() ? "" : ",") + json_string(f.name.substr(5)) + ":" +
               json_value(f.value);
    } else {
      if (members.count(f.name) == 0) order.push_back(f.name);
      std::string& object = members[f.name];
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
  auto family = [&](const std::string& name, const std::string& type) -> Family& {
    if (families.count(name) == 0) {
      order.push_back(name);
      families[name].type = type;
    }
    return families[name];
  };
  for (const Figure& f : figures) {
    if (f.name == "version") {
      family("info", "gauge").samples.push_back(std::string(kPrefix) + "info{version=\"" +
                                                f.value + "\"} 1");
      continue;
    }
    if (!is_number(f.value)) continue;
    if (f.name.rfind(kHistogram, 0) == 0 &&
        (f.name == std::string(kHistogram) + "_bucket" || f.name == std::string(kHistogram) + "_sum" ||
         f.name == std::string(kHistogram) + "_count")) {
      std::string labels = f.label.empty() ? "" : "{le=\"" + f.label + "\"}";
      family(kHistogram, "histogram").samples.push_back(kPrefix + f.name + labels + " " + f.value);
      continue;
    }
    std::string labels =
        f.label.empty() ? "" : "{" + std::string(label_name(f.name)) + "=\"" + f.label + "\"}";
    family(f.name, ends_with(f.name, "_total") ? "counter" : "gauge")
        .samples.push_back(kPrefix + f.name + labels + " " + f.value);
  }
  std::string out;
  for (const std::string& name : order) {
    const Family& fam = families[name];
    out += "# HELP " + std::string(kPrefix) + name + " " +
           (name == "info" ? "Version of the bridge server." : help_of(name)) + "\n";
    out += "# TYPE " + std::string(kPrefix) + name + " " + fam.type + "\n";
    for (const std::string& sample : fam.samples) out += sample + "\n";
  }
  return out;
}

std::string format_summary(const std::vector<Figure>& f) {
  std::string out = "Running: " + fixed(number(f, "sessions_open"), "%.0f") + " sessions";
  for (const std::string& g : groups_of(f)) {
    out += ", pool " + g + ": " + fixed(number(f, "pool_in_use", g), "%.0f") + "/" +
           fixed(number(f, "pool_configured", g), "%.0f") + " busy, " +
           fixed(number(f, "pool_waiting", g), "%.0f") + " waiting";
  }
  out += ", cache " + fixed(number(f, "cache_slots_in_use"), "%.0f") + " queued";
  return out;
}

}  // namespace gatestat
