#!/usr/bin/env bash
# Writes the demo configuration into a folder (default: demo/ in the checkout):
#   odbcinst.ini, odbc.ini  - an SQLite ODBC data source "velmora_demo" (ODBCSYSINI)
#   velmora_demo.db         - the SQLite file with a `member` table of a few rows
#   ulm_key_ravena.conf     - the configuration file (ULM_REGISTRY_FILE)
#   savedata/               - backup and bad-data files of the write cache
#   kwl.log                 - the log file
# Ports: ULM_DEMO_PORT (client port, default 8004) and ULM_DEMO_PORT + 1
# (control port). The process monitor starts ULM_DEMO_GATESRV (default
# build/bin/gatesrv of the checkout). An existing database keeps its rows.
set -euo pipefail

demo_dir="$(mkdir -p "${1:-demo}" && cd "${1:-demo}" && pwd)"
client_port="${ULM_DEMO_PORT:-8004}"
control_port="$((client_port + 1))"
checkout="$(cd "$(dirname "$0")/../.." && pwd)"
gatesrv_path="${ULM_DEMO_GATESRV:-$checkout/build/bin/gatesrv}"
driver="/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
if [ ! -e "$driver" ]; then
  echo "SQLite ODBC driver not found at $driver (package libsqliteodbc)" >&2
  exit 1
fi

mkdir -p "$demo_dir/savedata"

cat > "$demo_dir/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite 3 ODBC driver
Driver=$driver
INI

cat > "$demo_dir/odbc.ini" <<INI
[velmora_demo]
Driver=SQLite3
Database=$demo_dir/velmora_demo.db
Timeout=20000
INI

if [ ! -e "$demo_dir/velmora_demo.db" ]; then
  sqlite3 "$demo_dir/velmora_demo.db" <<SQL
CREATE TABLE member (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO member (id, name) VALUES (1, 'alpha');
INSERT INTO member (id, name) VALUES (2, 'beta');
INSERT INTO member (id, name) VALUES (3, 'gamma');
SQL
fi

umask 077
cat > "$demo_dir/ulm_key_ravena.conf" <<CONF
# Demo configuration of the SQL bridge (one name=value per line).
log_type=2
log_name=$demo_dir/kwl.log
gsv_cliserver=$client_port
gsv_procserver=$control_port
gsv_execute_path=$gatesrv_path
proc_rerun=1
WriteCashe=1
reload_queue=1
flush_queue=0
StoreBadData=1
savedata=$demo_dir/savedata
numODBCdtsrc=1
ODBC_0=velmora_demo,demo,demo,2
CONF
echo "Demo configuration written to $demo_dir"
