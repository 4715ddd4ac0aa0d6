// gatestat against a running gatesrv: the Prometheus output passes a strict
// parser of the text format and its counters never go back between scrapes,
// the JSON output parses, the table shows the pool per group, --watch redraws
// until Ctrl+C, and the exit codes tell answered, no answer and usage errors
// apart.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/child_process.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using std::chrono::seconds;
using testsupport::ChildProcess;

// Runs the built gatestat program as a child process and judges its exit code and output. The
// fixture starts a bridge, traffic() sends it a known mix of requests, and the tests compare the
// figures with that mix. Two small readers written for this purpose, read_exposition() and
// JsonReader, check the syntax; they report violations through their results instead of asserting,
// so the tests can print the whole output with a failure. The exit-code test needs no bridge.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// If the tool does not end within 60 seconds, the outputs stay empty. That limit is far above the
// three seconds gatestat itself allows for an answer.
ToolRun gatestat(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::program_path("gatestat")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv);
  ToolRun run;
  if (!child.wait_exit(seconds(60), &run.code)) return run;
  run.out = child.stdout_text();
  run.err = child.stderr_text();
  return run;
}

// ---- a strict reader of the Prometheus text format (version 0.0.4) ----

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Families are keyed by their full name with the prefix. After an error the other members may be
// incomplete, so check `error` first.
struct Exposition {
  std::map<std::string, std::string> types;  // family -> type
  std::map<std::string, std::string> help;   // family -> text
  std::vector<Sample> samples;
  std::string error;  // first violation, empty when the text is valid
};

bool metric_name(const std::string& s) {
  // The cast matters: isalpha is undefined for a negative char. Digits are allowed from the second
  // character on.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_' || s[0] == ':')) {
    return false;
  }
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
  }
  return true;
}

bool label_name(const std::string& s) {
  // Differs from a metric name in two ways: no colon, and no leading "__", which Prometheus
  // reserves for itself.
  return !s.empty() && s.find(':') == std::string::npos && metric_name(s) && s.rfind("__", 0) != 0;
}

bool parse_value(const std::string& text, double* value) {
  // The reader accepts the special values only in these spellings, although strtod would take
  // others.
  if (text == "+Inf") return *value = HUGE_VAL, true;
  if (text == "-Inf") return *value = -HUGE_VAL, true;
  if (text == "NaN") return *value = NAN, true;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // Searching for the letters i and n refuses what strtod takes for infinity or NaN, such as
  // "inf", while "1e5" stays valid.
  return !text.empty() && end == text.c_str() + text.size() && text.find_first_of("iInN") == std::string::npos;
}

// The family a sample belongs to, given the declared types.
std::string family_of(const std::string& name, const std::map<std::string, std::string>& types) {
  // The suffix is cut only if the base was declared a histogram or summary. So
  // gatesrv_request_latency_seconds_sum belongs to gatesrv_request_latency_seconds, but a gauge
  // that merely ends in "_count" remains its own family.
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      std::string base = name.substr(0, name.size() - s.size());
      auto t = types.find(base);
      if (t != types.end() && (t->second == "histogram" || t->second == "summary")) return base;
    }
  }
  return name;
}

Exposition read_exposition(const std::string& text) {
  Exposition e;
  // Keeps the first violation only, since later ones are often mere consequences of it.
  auto fail = [&](const std::string& why, const std::string& line) {
    if (e.error.empty()) e.error = why + ": " + line;
  };
  if (text.empty() || text.back() != '\n') fail("no final line end", text);
  // `finished` holds families whose block has ended, `series` each name with its labels seen so
  // far; `current` is the family whose block is open.
  std::set<std::string> finished, series;
  std::string current;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) {
      fail("empty line", line);
      continue;
    }
    if (line[0] == '#') {
      std::istringstream in(line);
      std::string hash, keyword, name;
      in >> hash >> keyword >> name;
      // The format allows free comments as well, but gatestat writes only HELP and TYPE, so
      // anything else counts as an error here.
      if (hash != "#" || (keyword != "HELP" && keyword != "TYPE") || !metric_name(name)) {
        fail("bad comment line", line);
        continue;
      }
      // A new name closes the open family. If the name itself is already closed, its lines are
      // split into two blocks, which the format forbids.
      if (finished.count(name) != 0 || (!current.empty() && current != name)) {
        if (!current.empty()) finished.insert(current);
        if (finished.count(name) != 0) fail("family declared after its samples", line);
      }
      current = name;
      std::string rest;
      std::getline(in, rest);
      if (rest.empty() || rest[0] != ' ' || rest.size() < 2) fail("empty " + keyword, line);
      rest = rest.substr(1);
      if (keyword == "HELP") {
        if (e.help.count(name) != 0) fail("second HELP", line);
        e.help[name] = rest;
      } else {
        static const std::set<std::string> kinds{"counter", "gauge", "histogram", "summary", "untyped"};
        if (e.types.count(name) != 0) fail("second TYPE", line);
        if (kinds.count(rest) == 0) fail("unknown type", line);
        e.types[name] = rest;
      }
      continue;
    }
    Sample s;
    // The name ends at the brace of the labels or, without labels, at the blank before the value.
    std::size_t name_end = line.find_first_of("{ ");
    if (name_end == std::string::npos) {
      fail("sample without value", line);
      continue;
    }
    s.name = line.substr(0, name_end);
    if (!metric_name(s.name)) fail("bad metric name", line);
    std::size_t pos = name_end;
    if (line[pos] == '{') {
      ++pos;
      while (pos < line.size() && line[pos] != '}') {
        std::size_t eq = line.find('=', pos);
        // A label needs the form key="value", so the equals sign has to be followed directly by a
        // quote.
        if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
          fail("bad label", line);
          break;
        }
        std::string key = line.substr(pos, eq - pos);
        if (!label_name(key) || s.labels.count(key) != 0) fail("bad or repeated label name", line);
        std::string value;
        // Skips the equals sign and the opening quote.
        std::size_t q = eq + 2;
        for (; q < line.size() && line[q] != '"'; ++q) {
          if (line[q] == '\\') {
            ++q;
            // The format knows three escapes in label values: backslash, quote and n.
            if (q >= line.size() || (line[q] != '\\' && line[q] != '"' && line[q] != 'n')) {
              fail("bad escape", line);
            }
          }
          // Stores the character after a backslash as it is, so an escaped n is kept as the letter
          // n and not as a line end.
          value += line[q];
        }
        if (q >= line.size()) {
          fail("unterminated label value", line);
          break;
        }
        s.labels[key] = value;
        pos = q + 1;
        // Also lets a comma before the closing brace pass, which the format permits.
        if (pos < line.size() && line[pos] == ',') ++pos;
      }
      if (pos >= line.size() || line[pos] != '}') {
        fail("unterminated labels", line);
        continue;
      }
      ++pos;
    }
    if (pos >= line.size() || line[pos] != ' ') {
      fail("no blank before the value", line);
      continue;
    }
    // Takes the whole rest as the value. A timestamp, which the format would allow after it,
    // therefore fails as a bad value.
    std::string value = line.substr(pos + 1);
    if (!parse_value(value, &s.value)) fail("bad value", line);
    std::string family = family_of(s.name, e.types);
    if (e.types.count(family) == 0) fail("sample without TYPE", line);
    // The same rule as for the comment lines: samples of one family must stand in one block.
    if (family != current) {
      if (!current.empty()) finished.insert(current);
      if (finished.count(family) != 0) fail("family samples not together", line);
      current = family;
    }
    // The labels come from a sorted map, so the same set in another order gives the same id, e.g.
    // gatesrv_pool_configured|group=0.
    std::string id = s.name;
    for (const auto& [k, v] : s.labels) id += "|" + k + "=" + v;
    if (!series.insert(id).second) fail("repeated series", line);
    const std::string& type = e.types[family];
    // A counter has no suffixed samples, so its sample must carry the family name itself.
    if (type == "counter" && (s.name != family || s.value < 0)) fail("bad counter sample", line);
    if (type == "histogram" && s.name == family + "_bucket" && s.labels.count("le") == 0) {
      fail("bucket without le", line);
    }
    e.samples.push_back(s);
  }
  // Histograms: cumulative buckets with rising bounds, +Inf equal to _count.
  for (const auto& [family, type] : e.types) {
    if (type != "histogram") continue;
    // -1 stands for "not seen" in `inf` and `count`. The bound starts at minus infinity so that
    // any finite first bound counts as rising.
    double last_bound = -HUGE_VAL, last_count = 0, inf = -1, count = -1;
    for (const Sample& s : e.samples) {
      if (s.name == family + "_count") count = s.value;
      if (s.name != family + "_bucket") continue;
      double bound = 0;
      // Bounds must rise strictly, while counts may stay equal, because each bucket includes all
      // the smaller ones.
      if (!parse_value(s.labels.at("le"), &bound) || bound <= last_bound || s.value < last_count) {
        fail("histogram buckets out of order", family);
      }
      last_bound = bound;
      last_count = s.value;
      if (std::isinf(bound)) inf = s.value;
    }
    // Testing inf < 0 first matters: with both lines absent the two would be equal at -1 and pass.
    if (inf < 0 || inf != count) fail("histogram without a matching +Inf bucket", family);
  }
  return e;
}

// The labels must match completely. -1 means that there is no such sample, so a comparison with 0
// also proves that the sample exists.
double sample_value(const Exposition& e, const std::string& name,
                    const std::map<std::string, std::string>& labels = {}) {
  for (const Sample& s : e.samples) {
    if (s.name == name && s.labels == labels) return s.value;
  }
  return -1;
}

// ---- a strict JSON reader, enough to check the output is one object ----

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;
  // Throws for an absent member, so a lacking figure fails the test instead of reading as 0.
  const Json& at(const std::string& key) const { return members.at(key); }
};

// A recursive-descent parser with one cursor, i_, that moves only forward. Each method returns
// false at the first violation, and the caller passes that up without trying anything else, so a
// reader serves for one read() only. It keeps a reference to the text, which must outlive it.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool read(Json* out) {
    bool ok = value(out);
    blank();
    // Only white space may follow the value, so a second object or stray text after the first is
    // an error.
    return ok && i_ == s_.size();
  }

 private:
  void blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool literal(const char* word) {
    std::size_t n = std::strlen(word);
    // Near the end compare sees fewer characters than n and reports a difference, so no length
    // test is needed.
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool string(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      // JSON forbids raw control characters inside strings; json_string() has to write them as
      // escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          }
          // The code is checked for four hex digits but not decoded; one '?' takes its place in
          // the text.
          out->push_back('?');
          i_ += 4;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr) {
          // Kept as the letter itself, which is exact for a quote, a backslash and a slash, while
          // \n yields "n".
          out->push_back(e);
        } else {
          return false;
        }
      } else {
        out->push_back(static_cast<char>(c));
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool number(double* out) {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
    // A leading zero may not be followed by another digit: 007 is refused, 0 and 0.5 are accepted.
    if (s_[i_] == '0' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
      return false;
    }
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      // At least one digit must follow the point, so "1." is refused.
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      // The exponent needs a digit after its optional sign, so "1e" and "1e+" are refused.
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    *out = std::stod(s_.substr(start, i_ - start));
    return true;
  }
  bool value(Json* out) {
    blank();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      out->kind = Json::kObject;
      ++i_;
      blank();
      // The empty object is handled apart, because the loop below demands a key at once.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        blank();
        std::string key;
        // A repeated key is an error here, which checks that format_json() gathers all labels of a
        // name under one member.
        if (!string(&key) || out->members.count(key) != 0) return false;
        blank();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        if (!value(&out->members[key])) return false;
        blank();
        // After a comma the loop demands another key, so a trailing comma fails.
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == '}';
      }
    }
    if (c == '[') {
      out->kind = Json::kArray;
      ++i_;
      blank();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        // Added before parsing so that nested values are filled in place; the recursion touches
        // only the new item's own contents, so the pointer stays valid.
        out->items.emplace_back();
        if (!value(&out->items.back())) return false;
        blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == ']';
      }
    }
    if (c == '"') return out->kind = Json::kString, string(&out->text);
    // Only the kind is recorded, not which of the two words it was.
    if (literal("true") || literal("false")) return out->kind = Json::kBool, true;
    if (literal("null")) return true;
    out->kind = Json::kNumber;
    return number(&out->number);
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

// Gives each test a freshly started bridge whose pool size and request counts are known, so the
// figures can be compared with exact numbers.
class GatestatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 2 comes back in the tests as the configured connections of group 0.
    bridge.use_sqlite(2);
    bridge.sql({"CREATE TABLE member (id INTEGER)", "INSERT INTO member VALUES (1)"});
    // Turns the write cache on, so the WRITE requests of traffic() go through the cache.
    bridge.set("WriteCashe", "1");
    // A failed ASSERT in SetUp keeps the test body from running against a bridge that is not
    // there.
    ASSERT_TRUE(bridge.start());
  }
  void TearDown() override {
    // A bridge that has already ended is not asked to quit, but its exit is still collected below.
    if (bridge.running()) bridge.quit();
    bridge.wait_exit();
  }
  // Each round sends three requests: one SELECT, one WRITE and one with an unknown command. The
  // expected totals in the tests follow from this, so a change here changes them too.
  void traffic(int n) {
    for (int i = 0; i < n; ++i) {
      bridge.request("SELECT,0,0,select count(*) from member");
      bridge.request("WRITE,,0,insert into member values (2)");
      bridge.request("NOPE");
    }
  }
  std::string port() { return std::to_string(bridge.control_port()); }
  Bridge bridge;
};

TEST_F(GatestatTest, PrometheusOutputIsStrictAndCountersNeverGoBack) {
  traffic(2);
  ToolRun first = gatestat({"-p", port(), "--prometheus"});
  ASSERT_EQ(0, first.code) << first.err;
  Exposition a = read_exposition(first.out);
  ASSERT_EQ("", a.error) << first.out;
  traffic(3);
  ToolRun second = gatestat({"-p", port(), "--prometheus"});
  ASSERT_EQ(0, second.code) << second.err;
  Exposition b = read_exposition(second.out);
  ASSERT_EQ("", b.error) << second.out;

  // Every family has its help; counters carry _total and never decrease.
  int counters = 0;
  for (const auto& [family, type] : b.types) {
    // Indexing creates an empty entry for a family without help, which then fails this check.
    EXPECT_FALSE(b.help[family].empty()) << family;
    EXPECT_EQ(0u, family.rfind("gatesrv_", 0)) << family;
    if (type != "counter") continue;
    ++counters;
    EXPECT_EQ("_total", family.substr(family.size() - 6)) << family;
  }
  // A lower bound, so that the loop cannot pass merely because hardly any family was declared a
  // counter.
  EXPECT_GE(counters, 15);
  for (const Sample& s : a.samples) {
    std::string family = family_of(s.name, a.types);
    // Buckets and counts belong to a histogram, not a counter, but must not fall either, so they
    // are picked out by name. The histogram's sum is not compared.
    bool cumulative = a.types[family] == "counter" || s.name.find("_bucket") != std::string::npos ||
                      s.name.find("_count") != std::string::npos;
    if (!cumulative) continue;
    // A series that vanished from the second scrape gives -1 and so fails the comparison as well.
    double later = sample_value(b, s.name, s.labels);
    EXPECT_GE(later, s.value) << s.name;
  }
  // Exactly the three SELECTs of traffic(3) lie between the two scrapes; asking for the status
  // must not count as one.
  EXPECT_EQ(sample_value(a, "gatesrv_requests_select_total") + 3,
            sample_value(b, "gatesrv_requests_select_total"));
  EXPECT_EQ(2, sample_value(b, "gatesrv_pool_configured", {{"group", "0"}}));
  EXPECT_EQ("counter", b.types["gatesrv_pool_waits_total"]);
  // Whether a request had to wait depends on timing, so this only proves that the sample exists.
  EXPECT_GE(sample_value(b, "gatesrv_pool_waits_total", {{"group", "0"}}), 0);
  EXPECT_EQ("histogram", b.types["gatesrv_request_latency_seconds"]);
  // Refusals carry their reason as the label.
  EXPECT_EQ("counter", b.types["gatesrv_requests_refused_total"]);
  for (const char* reason : {"nul_byte", "bad_group", "no_group", "too_many_sessions", "pending_cap"}) {
    // 0 and not -1: each reason must be listed before the first refusal of its kind.
    EXPECT_EQ(0, sample_value(b, "gatesrv_requests_refused_total", {{"reason", reason}})) << reason;
  }
  EXPECT_EQ(0, sample_value(b, "gatesrv_connections_waiting"));
  // The version text is in the label; the sample itself is always 1.
  EXPECT_EQ(1, sample_value(b, "gatesrv_info", {{"version", "2001_4_13_A"}}));
  EXPECT_EQ(bridge.process()->pid(), sample_value(b, "gatesrv_process_id"));
}

TEST_F(GatestatTest, JsonParsesAndTableShowsThePool) {
  traffic(1);
  ToolRun json = gatestat({"-p", port(), "--json"});
  ASSERT_EQ(0, json.code) << json.err;
  Json root;
  ASSERT_TRUE(JsonReader(json.out).read(&root)) << json.out;
  ASSERT_EQ(Json::kObject, root.kind);
  EXPECT_EQ(bridge.process()->pid(), root.at("process_id").number);
  EXPECT_EQ("2001_4_13_A", root.at("version").text);
  EXPECT_EQ(1, root.at("requests_select_total").number);
  EXPECT_EQ(2, root.at("pool").at("0").at("configured").number);
  EXPECT_EQ(Json::kObject, root.at("request_latency_seconds_bucket").kind);
  // The +Inf bucket holds every answered request: one round of traffic gives three, the unknown
  // command included.
  EXPECT_EQ(3, root.at("request_latency_seconds_bucket").at("+Inf").number);
  EXPECT_EQ(0, root.at("requests_refused_total").at("pending_cap").number);

  // The table: process line, the pool with group 0 as a row, the cache.
  ToolRun table = gatestat({"-p", port()});
  ASSERT_EQ(0, table.code) << table.err;
  EXPECT_NE(std::string::npos, table.out.find("process " + std::to_string(bridge.process()->pid())));
  EXPECT_NE(std::string::npos, table.out.find("SELECT 1"));
  // Fixes the order of the first two reasons and the three blanks between them. A single query has
  // no earlier sample, so no rate follows the zeros.
  EXPECT_NE(std::string::npos, table.out.find("refused    nul_byte 0   data_broken 0"));
  std::istringstream lines(table.out);
  std::string line;
  bool group_row = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string group, configured, logged_on;
    // Splitting at blanks makes the check independent of the column widths. Lines with fewer words
    // leave the later strings empty and do not match.
    words >> group >> configured >> logged_on;
    if (group == "0" && configured == "2" && logged_on == "2") group_row = true;
  }
  EXPECT_TRUE(group_row) << table.out;
  // Without -p the port comes from the configuration file.
  ToolRun configured = gatestat({"--json"});
  EXPECT_EQ(0, configured.code) << configured.err;
}

TEST_F(GatestatTest, WatchRedrawsWithRatesUntilInterrupted) {
  ChildProcess watch({testsupport::program_path("gatestat"), "-p", port(), "--watch", "1"});
  // Each redraw starts by clearing the screen, so counting that sequence counts the redraws.
  auto redraws = [&] {
    std::string out = watch.stdout_text();
    std::size_t n = 0;
    for (std::size_t at = out.find("\x1b[2J"); at != std::string::npos; at = out.find("\x1b[2J", at + 1)) ++n;
    return n;
  };
  // Two redraws are needed, because the first has no earlier sample and shows no rates.
  ASSERT_TRUE(testsupport::wait_until([&] { return redraws() >= 2; }, seconds(30)));
  EXPECT_NE(std::string::npos, watch.stdout_text().find("/s)"));
  ASSERT_TRUE(watch.signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(watch.wait_exit(seconds(30), &code));
  // Ending by Ctrl+C is the normal way out of --watch and so counts as success.
  EXPECT_EQ(0, code);
}

TEST(GatestatExit, NoAnswerAndUsageErrors) {
  // Nothing listens: 1, with a line naming the port.
  const int closed = testsupport::free_port();
  ToolRun refused = gatestat({"-p", std::to_string(closed)});
  EXPECT_EQ(1, refused.code);
  EXPECT_NE(std::string::npos, refused.err.find("port " + std::to_string(closed)));
  // A single line end shows that the message is one line and that no usage text follows it.
  EXPECT_EQ(1u, std::count(refused.err.begin(), refused.err.end(), '\n'));
  // A peer that accepts and never answers: 1 after the time limit.
  testsupport::LoopbackListener silent;
  ASSERT_GE(silent.fd(), 0);
  // Here the connection is made, but the reply never comes, so the wait in read_exact() runs out.
  // The message goes to stderr even when JSON was asked for.
  ToolRun mute = gatestat({"-p", std::to_string(silent.port()), "--json"});
  EXPECT_EQ(1, mute.code);
  EXPECT_NE(std::string::npos, mute.err.find("port " + std::to_string(silent.port())));
  // Usage errors: 2.
  const std::vector<std::vector<std::string>> usage = {
      {"--bogus"}, {"-p", "0"}, {"-p", "x"}, {"--json", "--prometheus"}, {"--watch", "0"},
      {"--watch", "1", "--json"}, {"-p", "1", "extra"}, {"-h"}};
  // The cases fail at different points: an unknown option and -h without its host in getopt_long,
  // 0 and x in parse_number(), two forms at once in the count of forms, and the extra word in the
  // check for leftover arguments. All are refused before any query, so no bridge is needed.
  for (const auto& args : usage) {
    ToolRun run = gatestat(args);
    EXPECT_EQ(2, run.code) << args[0];
    EXPECT_NE(std::string::npos, run.err.find("usage: gatestat")) << args[0];
  }
}

}  // namespace
