// The forms in which gatestat and the monitor show a bridge server's status
// figures: a readable table, one JSON object, the Prometheus text exposition
// format and a one-line summary.
//
// Thread-safety: any thread; pure functions of their arguments.
#pragma once

#include <string>
#include <vector>

#include "status_query.h"

namespace gatestat {

// The readable table, grouped as process, sessions, requests, latency, pool
// (one row per group) and cache. With `previous` (figures taken `seconds`
// earlier), every running total also shows its rate per second.
std::string format_table(const std::vector<Figure>& figures,
                         const std::vector<Figure>* previous = nullptr, double seconds = 0);

// One JSON object: unlabelled figures as members (numbers, or strings for
// text values), "pool" as an object of groups, histogram buckets as an
// object keyed by bound.
std::string format_json(const std::vector<Figure>& figures);

// Prometheus text format (version 0.0.4): "# HELP" and "# TYPE" per family,
// names prefixed "gatesrv_", counters ending "_total", pool figures labelled
// group="<n>", the latency histogram with le buckets, _sum and _count, and
// the version as gatesrv_info{version="..."} 1.
std::string format_prometheus(const std::vector<Figure>& figures);

// The monitor's status line, e.g. "Running: 12 sessions, pool 0: 3/8 busy,
// 0 waiting, cache 0 queued".
std::string format_summary(const std::vector<Figure>& figures);

}  // namespace gatestat
