// Names of the figures in the bridge's STATUS reply on its control port.
// The reply is one figure a line, "name value" or "name:label value"; the
// bridge writes the names and gatestat (and through it the process monitor)
// reads them, both from this one list so that the two cannot drift apart.
// requests_refused_total is labelled by reason, the request_latency_seconds
// histogram's buckets by their upper bound, the pool figures by group.
//
// Thread-safety: constants only.
#pragma once

namespace status_names {

// The process.
inline constexpr char kProcessId[] = "process_id";
inline constexpr char kVersion[] = "version";
inline constexpr char kStartTimeSeconds[] = "start_time_seconds";
inline constexpr char kUptimeSeconds[] = "uptime_seconds";
inline constexpr char kLogType[] = "log_type";
inline constexpr char kWriteCache[] = "write_cache";

// Client sessions and requests.
inline constexpr char kSessionsOpen[] = "sessions_open";
inline constexpr char kSessionsPeak[] = "sessions_peak";
inline constexpr char kSessionsStartedTotal[] = "sessions_started_total";
inline constexpr char kSessionsRefusedTotal[] = "sessions_refused_total";
inline constexpr char kClientsRefusedTotal[] = "clients_refused_total";
inline constexpr char kConnectionsWaiting[] = "connections_waiting";
inline constexpr char kRequestsBrokenTotal[] = "requests_broken_total";
inline constexpr char kRequestsSelectTotal[] = "requests_select_total";
inline constexpr char kRequestsWriteDirectTotal[] = "requests_write_direct_total";
inline constexpr char kRequestsWriteCachedTotal[] = "requests_write_cached_total";
inline constexpr char kRequestsUnknownTotal[] = "requests_unknown_total";
inline constexpr char kRepliesNgTotal[] = "replies_ng_total";
inline constexpr char kRequestsRefusedTotal[] = "requests_refused_total";
inline constexpr char kRequestLatencySeconds[] = "request_latency_seconds";
inline constexpr char kRequestLatencySecondsBucket[] = "request_latency_seconds_bucket";
inline constexpr char kRequestLatencySecondsCount[] = "request_latency_seconds_count";
inline constexpr char kRequestLatencySecondsSum[] = "request_latency_seconds_sum";
inline constexpr char kRequestLatencyP50Seconds[] = "request_latency_p50_seconds";
inline constexpr char kRequestLatencyP99Seconds[] = "request_latency_p99_seconds";

// Connection pools, one figure per group (label: the group number).
inline constexpr char kGroups[] = "groups";
inline constexpr char kPoolConfigured[] = "pool_configured";
inline constexpr char kPoolLoggedOn[] = "pool_logged_on";
inline constexpr char kPoolInUse[] = "pool_in_use";
inline constexpr char kPoolIdle[] = "pool_idle";
inline constexpr char kPoolReconnecting[] = "pool_reconnecting";
inline constexpr char kPoolReconnectsTotal[] = "pool_reconnects_total";
inline constexpr char kPoolWaiting[] = "pool_waiting";
inline constexpr char kPoolWaitsTotal[] = "pool_waits_total";
inline constexpr char kPoolWaitSecondsTotal[] = "pool_wait_seconds_total";
inline constexpr char kPoolWaitFailuresTotal[] = "pool_wait_failures_total";

// The write cache.
inline constexpr char kCacheSlotsInUse[] = "cache_slots_in_use";
inline constexpr char kCacheOldestAgeSeconds[] = "cache_oldest_age_seconds";
inline constexpr char kCacheStoredTotal[] = "cache_stored_total";
inline constexpr char kCacheExecutedTotal[] = "cache_executed_total";
inline constexpr char kCacheRetriesTotal[] = "cache_retries_total";
inline constexpr char kCacheBackupsTotal[] = "cache_backups_total";
inline constexpr char kCacheReloadedTotal[] = "cache_reloaded_total";
inline constexpr char kCacheBadDataTotal[] = "cache_bad_data_total";

}  // namespace status_names
