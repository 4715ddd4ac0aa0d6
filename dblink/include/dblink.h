/*
 * dblink: a process-wide pool of ODBC connections (a table of 1024 entries),
 * their reservation, statement execution and row-by-row result fetch, plus
 * two one-shot operations that connect, run one statement and disconnect.
 *
 * The library talks to the ODBC 2.x core functions of the driver manager
 * (unixODBC), so any ODBC driver works. It reads no configuration: data
 * source, user and password come from the caller. Every log line goes through
 * logput with the source name "dbaccess"; no log line ever shows a password.
 *
 * Connection index: 0..1023 names an entry of the table, -1 stands for none.
 * Every operation that takes an index returns -1 (sub_logoff: 0) without any
 * ODBC call when the index lies outside 0..1023.
 *
 * Thread-safety: every function may be called from any thread. One
 * process-wide lock guards the table and is never held across an ODBC call or
 * a sleep. A reserved index belongs to the thread that reserved it until
 * sub_SQLfree; one index must not be used by two threads at once.
 *
 * Healing: when a statement, fetch or column read fails because the
 * connection itself is gone (SQL state class 08, PostgreSQL 57P01/57P02, or a
 * driver message about a closed server link) or sits on a node that no
 * longer takes writes (25006, a read-only session after a failover), the
 * call fails as usual and the entry is flagged, and so are the idle entries
 * logged on with the same data source and user; sub_SQLfree reconnects it
 * with the logon's data source, user and password (kept in memory, never
 * logged), and a background thread of the library reconnects flagged idle
 * entries. A flagged entry is never handed out by a reservation unless its
 * reconnect succeeds there (tried at most once a second while the database
 * is away).
 *
 * The sub_vb_ wrappers serve callers that pass blank-padded fixed-length
 * strings. On Linux x86_64 they are plain C exports with the default calling
 * convention; they shorten the caller's strings in place before forwarding.
 */
#ifndef DBLINK_H
#define DBLINK_H

#include "ulm_export.h"

ULM_EXTERN_C_BEGIN

/* ---- Connection table and logon ---- */

/* Returns every entry to free and clears every field (group keys too).
 * Idle connections are disconnected and freed first; a connection that a
 * caller holds at that moment is dropped from the table without closing, as
 * its holder may still be using it. Returns 0. */
ULM_EXPORT int sub_init(void);

/* Claims the lowest free entry and connects it to the data source (login
 * time-out 5 seconds). Returns the connection index (idle, reservable) or -1
 * when the table is full or the connect fails; after a failure the entry is
 * free again and every handle allocated for it has been freed. sub_logon
 * leaves the entry's group key as it was; sub_logon_ex sets it to key. */
ULM_EXPORT int sub_logon(const char* dsn, const char* user, const char* password);
ULM_EXPORT int sub_logon_ex(const char* dsn, const char* user, const char* password, int key);

/* Disconnects the entry and frees its handles; the group key stays. An index
 * outside 0..1023 or a free entry changes nothing. Always returns 0. */
ULM_EXPORT int sub_logoff(int index);

/* Reserves the lowest idle logged-on entry (sub_getdbx_ex: only entries whose
 * group key equals key) and returns its index. wait_mode 1: returns -1 at
 * once when none is idle. Any other wait_mode: scans again once a second,
 * without limit, until one is idle. */
ULM_EXPORT int sub_getdbx(int wait_mode);
ULM_EXPORT int sub_getdbx_ex(int wait_mode, int key);

/* Pool figures of the entries with group key `key` (for status reports):
 * logged on, and of those reserved (in use), idle and flagged as lost (being
 * reconnected; a lost entry counts only there), plus the reconnects that
 * succeeded on entries of that key since the last sub_init. Takes the
 * table's lock for one scan; makes no ODBC call. Returns 0, or -1 when a
 * pointer is null. */
ULM_EXPORT int sub_getdbx_status(int key, int* logged_on, int* in_use, int* idle, int* lost,
                                 int* reconnects);

/* As sub_logon, after each of the three strings has been cut at its first
 * blank in the caller's buffer. */
ULM_EXPORT int sub_vb_logon(char* dsn, char* user, char* password);
/* As sub_logoff. */
ULM_EXPORT int sub_vb_logoff(int index);
/* As sub_getdbx. */
ULM_EXPORT int sub_vb_getdbx(int wait_mode);

/* ---- Statement execution and result fetch ---- */

/* Allocates a statement on the reserved connection and executes sql
 * directly. Returns 0 when the driver answers SQL_SUCCESS or
 * SQL_SUCCESS_WITH_INFO (a notice or warning: the statement ran; the entry is
 * then marked busy); -1 otherwise. After a
 * failure the caller still calls sub_SQLfree. An entry that is not logged on
 * is refused with -1 without any ODBC call; a statement that the holder left
 * open on the connection is dropped before the new one is allocated. */
ULM_EXPORT int sub_SQLalloc(int index, const char* sql);

/* Advances to the next result row: 0 when a row is current, -1 at the end of
 * the result or on error (also when no statement is open); sub_getstate
 * tells the two apart. */
ULM_EXPORT int sub_getnblock(int index);

/* Reads column (1 = first) of the current row into buffer. type 1: text,
 * NUL-terminated, cut to size - 1 characters; 2: 16-bit signed integer; any
 * other value is used as the ODBC C type code. Returns the driver's length
 * indicator when it is positive (for text the full length of the value even
 * when it was cut), 0 for NULL or empty values, -1 on failure. Refused with
 * -1 and no ODBC call: a null buffer, a negative size, a column outside
 * 0..65535, a type outside the 16-bit range, and a fixed-width type (16-bit
 * integer, double, date, ...) whose value does not fit size bytes. */
ULM_EXPORT int sub_getdata(int index, int column, int type, void* buffer, int size);

/* Outcome of the last sub_SQLalloc, sub_getnblock or sub_getdata on the
 * entry (for the thread that holds it): 0 when it succeeded, 1 when
 * sub_getnblock found no further row, -1 when it failed, -2 when it failed
 * because the connection itself is gone (the entry is flagged for a
 * reconnect, see Healing above). state (size bytes,
 * at least 6 for the whole state) receives the SQL state of the failure,
 * NUL-terminated, or "" when there is none (success, end of rows, a call
 * refused without an ODBC call, a driver that gave no diagnostics); native,
 * when not null, receives the driver's native error code (0 when none).
 * Before any such call on the entry, and after sub_SQLfree, the outcome is
 * 0. An index outside 0..1023 gives -1 and "". */
ULM_EXPORT int sub_getstate(int index, char* state, int size, int* native);

/* Drops the statement and makes the connection reservable again; a
 * connection flagged as lost is connected again first (see Healing above).
 * Returns 0 (-1 only for an index outside 0..1023). */
ULM_EXPORT int sub_SQLfree(int index);

/* One-shot query on its own connection: writes every row into the log, one
 * line per column chosen by the count type codes that follow (0 = text,
 * 1 = integer, any other = column skipped) and a separator line per row.
 * Returns 0 when the query ran (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO,
 * whatever the number of rows), -1 on failure. */
ULM_EXPORT int sub_select(const char* dsn, const char* user, const char* password,
                          const char* sql, int count, ...);

/* One-shot statement without result on its own connection (auto-commit).
 * Returns 0 when it ran (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO), -1
 * otherwise. */
ULM_EXPORT int sub_insert(const char* dsn, const char* user, const char* password,
                          const char* sql);

/* As sub_SQLalloc, after trailing blanks of sql have been removed in the
 * caller's buffer. */
ULM_EXPORT int sub_vb_SQLalloc(int index, char* sql);
/* As sub_getnblock. */
ULM_EXPORT int sub_vb_getnblock(int index);
/* type 1: as sub_getdata. Any other type: reads the value into a zeroed
 * 32-bit integer and writes it into buffer as signed decimal text (up to 11
 * characters and a NUL; a 16-bit type-2 value reads as 0..65535); returns 0,
 * or -1 on failure, when the type's values are wider than four bytes, or when
 * the text does not fit size bytes. */
ULM_EXPORT int sub_vb_getdata(int index, int column, int type, char* buffer, int size);
/* As sub_SQLfree. */
ULM_EXPORT int sub_vb_SQLfree(int index);

/* ---- Transactions ---- */

/* Switches auto-commit of a reserved connection. on 0: the statements that
 * follow form one transaction, ended by sub_SQLendtran; any other value:
 * every statement commits by itself again (the state after logon). Returns
 * 0, or -1 when the driver refuses or the entry is not logged on. A
 * connection that cannot be switched back on is flagged as lost, so that it
 * is connected again (in auto-commit) before anyone else gets it. */
ULM_EXPORT int sub_SQLautocommit(int index, int on);

/* Ends the transaction of a reserved connection in manual-commit mode
 * (SQLEndTran): commit non-zero commits, 0 rolls back. A statement left open
 * on the connection is dropped first. Returns 0 when done; -1 when it failed
 * and the outcome is known (nothing was committed); -2 when the connection
 * broke during the call, or an earlier call of the transaction found it lost
 * (a node that turned read-only among them), so whether a commit took place
 * is unknown (the entry is flagged as lost, see Healing above). */
ULM_EXPORT int sub_SQLendtran(int index, int commit);

ULM_EXTERN_C_END

#endif /* DBLINK_H */
