# deploy/cluster/lib.sh: helpers shared by up, down and node (sourced, not
# run). Every process of a cluster is known by the id in its pid file under
# <cluster>/pids/, and is only ever signalled after checking that it still
# belongs to this cluster (its command line or environment names the
# cluster's folder), so a recycled process id is never hit.

cluster_say() { printf '[cluster] %s\n' "$*" >&2; }
cluster_die() { cluster_say "$*"; exit 1; }

# Program folder of gatesrv and gatemon: ULM_BIN_DIR, else build/bin of the
# checkout.
cluster_checkout="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cluster_bin_dir="${ULM_BIN_DIR:-$cluster_checkout/build/bin}"
cluster_templates="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/templates"

# Newest PostgreSQL server folder (initdb, pg_ctl, postgres).
cluster_pg_bin() {
  local dir best=""
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/postgres" ] && [ -x "$dir/initdb" ] && best="$dir"
  done
  printf '%s' "$best"
}

# Prints what is missing to run a cluster (empty: nothing).
cluster_missing() {
  local missing=()
  command -v etcd > /dev/null || missing+=("etcd (package etcd-server)")
  command -v etcdctl > /dev/null || missing+=("etcdctl (package etcd-client)")
  command -v patroni > /dev/null || missing+=("patroni (package patroni)")
  command -v haproxy > /dev/null || missing+=("haproxy (package haproxy)")
  command -v psql > /dev/null || missing+=("psql (package postgresql-client)")
  [ -n "$(cluster_pg_bin)" ] || missing+=("PostgreSQL server programs (package postgresql)")
  [ -x /usr/bin/python3 ] || missing+=("python3")
  [ -e /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so ] || missing+=("PostgreSQL ODBC driver (package odbc-postgresql)")
  [ -x "$cluster_bin_dir/gatesrv" ] && [ -x "$cluster_bin_dir/gatemon" ] ||
    missing+=("gatesrv and gatemon in $cluster_bin_dir (build first, or set ULM_BIN_DIR)")
  if [ "$(id -u)" -eq 0 ] && ! id postgres > /dev/null 2>&1; then
    missing+=("the postgres user (package postgresql)")
  fi
  printf '%s\n' "${missing[@]}"
}

# Replaces the calling (sub)shell by a command run as the database user, in a
# session of its own: postgres when we are root (PostgreSQL refuses to run as
# root), else ourselves. setsid and setpriv exec in place, so the process id
# of a background start is the program's own.
cluster_as_db_user() {
  # libpq settings of the caller would override Patroni's own (its pgpass).
  unset PGPASSWORD PGPASSFILE PGUSER PGHOST PGPORT PGDATABASE PGSERVICE
  if [ "$(id -u)" -eq 0 ]; then
    exec setsid setpriv --reuid=postgres --regid=postgres --init-groups -- "$@"
  else
    exec setsid "$@"
  fi
}

cluster_db_owner() { if [ "$(id -u)" -eq 0 ]; then printf postgres; else id -un; fi; }

# cluster_render TEMPLATE OUT NAME=VALUE...: copies a template with every
# @NAME@ replaced by its value (values never hold a '|').
cluster_render() {
  local template="$1" out="$2" pair script=()
  shift 2
  for pair in "$@"; do
    script+=(-e "s|@${pair%%=*}@|${pair#*=}|g")
  done
  sed "${script[@]}" "$template" > "$out"
  if grep -q '@[A-Z0-9_]*@' "$out"; then
    cluster_die "unfilled placeholder in $out: $(grep -o '@[A-Z0-9_]*@' "$out" | head -1)"
  fi
}

# Bounded wait: cluster_wait SECONDS WHAT COMMAND...: runs the command every
# 0.2 s until it succeeds; fails with a message after SECONDS.
cluster_wait() {
  local seconds="$1" what="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" > /dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      cluster_say "gave up after ${seconds}s waiting for $what"
      return 1
    fi
    sleep 0.2
  done
}

# HTTP status of a GET on a loopback URL (000 when nothing answers).
cluster_http_status() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, urllib.request, urllib.error
try:
    with urllib.request.urlopen(sys.argv[1], timeout=2) as r:
        print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
except Exception:
    print("000")
PY
}
cluster_http_ok() { [ "$(cluster_http_status "$1")" = "$2" ]; }

# True when something accepts TCP connections on 127.0.0.1:PORT.
cluster_port_open() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }

# True when the process still belongs to cluster folder DIR.
cluster_ours() {
  local pid="$1" dir="$2"
  [ -n "$pid" ] && [ -d "/proc/$pid" ] || return 1
  grep -qaF "$dir" "/proc/$pid/cmdline" 2> /dev/null && return 0
  grep -qaF "$dir" "/proc/$pid/environ" 2> /dev/null
}

cluster_pid() { cat "$1/pids/$2.pid" 2> /dev/null || true; }

# Ends one process of the cluster by id: SIGTERM (or the given signal),
# then SIGKILL when it is still there after SECONDS.
cluster_stop_pid() {
  local dir="$1" pid="$2" seconds="${3:-30}" signal="${4:-TERM}"
  cluster_ours "$pid" "$dir" || return 0
  kill "-$signal" "$pid" 2> /dev/null || return 0
  local deadline=$((SECONDS + seconds))
  while cluster_ours "$pid" "$dir"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      cluster_say "process $pid did not end in ${seconds}s; killing it"
      kill -KILL "$pid" 2> /dev/null
      break
    fi
    sleep 0.2
  done
}

# Process id of a node's postmaster (first line of postmaster.pid).
cluster_postmaster_pid() {
  head -1 "$1/$2/data/postmaster.pid" 2> /dev/null || true
}

# Ids of the children of a process (the gatesrv of a gatemon).
cluster_children() {
  cat /proc/"$1"/task/*/children 2> /dev/null
}

# Starts Patroni for node NAME (pg1 or pg2) in the background.
cluster_start_patroni() {
  local dir="$1" name="$2"
  (cd "$dir/$name" && cluster_as_db_user patroni "$dir/$name/patroni.yml" \
    < /dev/null >> "$dir/$name/log/patroni.out" 2>&1) &
  echo $! > "$dir/pids/$name.pid"
}

# Stops Patroni for node NAME (it stops its PostgreSQL first), then makes
# sure no postmaster of the node is left.
cluster_stop_patroni() {
  local dir="$1" name="$2"
  cluster_stop_pid "$dir" "$(cluster_pid "$dir" "$name")" 60
  local pm
  pm="$(cluster_postmaster_pid "$dir" "$name")"
  [ -n "$pm" ] && cluster_stop_pid "$dir" "$pm" 30 INT
  return 0
}
