// The one table of every setting the programs read from the configuration
// file (ulm_key_ravena.conf): its name, the value in effect when it is
// absent, the programs that read it and what it means. The manual page
// gatesrv.conf(5) and the example configuration of the Debian package list
// the same names; the test settings_table_test fails when a name read in the
// code is missing here or a name here is missing from either of them.
//
// Names that hold a number are written with a placeholder: "<n>" for a
// decimal number (ODBC_0, ODBC_1, ...), "<nn>" for two digits (01, 02, ...).
#pragma once

namespace ulm {

struct Setting {
  const char* name;
  const char* when_absent;  // the value in effect when the setting is missing
  const char* read_by;      // programs and libraries that read it
  const char* meaning;      // one line
};

inline constexpr Setting kSettings[] = {
    // Log
    {"log_type", "0 (nothing logged)", "every program",
     "log level: 0 nothing, 1 error lines only, any other value every line"},
    {"log_name", "none (nothing logged)", "every program",
     "the log file shared by every program and library"},
    // Programs
    {"base_path", "none", "nobody (written by gatesetup)",
     "folder that holds the programs, as given to gatesetup"},
    {"gsv_execute_path", "required", "gatemon", "the bridge program that gatemon starts"},
    {"proc_rerun", "0 (no restart)", "gatemon",
     "1: gatemon starts the bridge again after it ended"},
    {"proc_rerun_delay", "5", "gatemon", "seconds gatemon pauses before starting the bridge again"},
    {"proc_stop_wait", "60", "gatemon",
     "seconds gatemon waits for its bridge to exit when it stops"},
    // Ports
    {"gsv_cliserver", "required", "gatesrv", "TCP port of the client port"},
    {"gsv_procserver", "required", "gatesrv, gatemon, gatestat",
     "TCP port of the control port (loopback only)"},
    // Client port access and time limits
    {"gsv_bind_address", "every address", "gatesrv",
     "IPv4 address the client port listens on"},
    {"gsv_allow_clients", "every peer", "gatesrv",
     "IPv4 networks (CIDR, comma-separated) whose peers are served"},
    {"gsv_request_timeout", "10", "gatesrv",
     "seconds a client has from its connection to send its whole request (0: no limit)"},
    {"gsv_reply_timeout", "60", "gatesrv",
     "seconds a client may accept nothing of a reply before its session ends (0: no limit)"},
    {"gsv_max_pending_per_client", "256", "gatesrv",
     "connections one client address may hold while they have not yet sent their whole request"},
    // Requests
    {"gsv_num16", "full 64-bit value", "gatesrv",
     "1: NUM columns are sent the 16-bit way (0 to 65535)"},
    {"gsv_pool_wait", "60", "gatesrv", "seconds a request waits for a connection of its group"},
    {"gsv_shutdown_wait", "60", "gatesrv",
     "seconds after the stop decision before the bridge forces its shutdown"},
    // Data sources
    {"numODBCdtsrc", "required", "gatesrv", "number of data-source definitions, from ODBC_0"},
    {"ODBC_<n>", "required for 0 to numODBCdtsrc - 1", "gatesrv",
     "definition of group n: data source, user, password, number of connections"},
    // Write cache
    {"WriteCashe", "direct execution", "gatesrv",
     "1: WRITE requests are cached and answered at once"},
    {"reload_queue", "0", "gatesrv", "greater than 0: the write-cache backups are loaded at start"},
    {"flush_queue", "0", "gatesrv",
     "greater than 0: entries waiting for a retry go to a backup file (reset to 0)"},
    {"StoreBadData", "keep and retry", "gatesrv",
     "a failed SQL: 1 drop it, 2 write it to a bad-data file, other values keep and retry"},
    {"savedata", "backup off", "gatesrv",
     "folder of the write-cache backup and bad-data files (empty or none...: off)"},
    {"WriteJournal", "0", "gatesrv",
     "1: every cached WRITE is on disk in the journal before the client is answered"},
    {"WriteLedger", "no ledger", "gatesrv",
     "table in which each executed cached WRITE leaves its id, so none runs twice"},
    {"WriteLedgerDays", "7", "gatesrv", "days a ledger id is kept"},
    {"gsv_retry_passes", "30", "gatesrv",
     "idle flush passes before a failed cached text is retried"},
    // Daemon directory
    {"NumDaemonConfig", "required", "tcplink, macroeng",
     "number of daemon directory entries, from 01"},
    {"<nn>_Daemon_Name", "required", "tcplink, macroeng", "daemon name of entry nn"},
    {"<nn>_Data_Source", "required", "tcplink", "data source served by the daemon of entry nn"},
    {"<nn>_Daemon_Active", "required", "tcplink, macroeng", "1 or more: entry nn is in service"},
    {"<nn>_Daemon_Host", "required", "tcplink, macroeng", "host of the daemon of entry nn"},
    {"<nn>_Daemon_Port", "required", "tcplink, macroeng", "TCP port of the daemon of entry nn"},
    // Test tools
    {"prt_comverse", "required", "ivremu", "TCP port on which ivremu listens for its peer"},
};

}  // namespace ulm
