#!/usr/bin/env bash
# Installs the Debian packages on this machine and checks them, as root:
# install with dpkg -i, owners and modes of the installed files, the packaged
# gatesetup answering from a file, the installed gatemon -95 running the installed gatesrv as the
# service user on an SQLite data source answering gatequery, log rotation,
# an upgrade to a rebuilt higher version that keeps a changed configuration
# and the write cache, removal, purge, and that nothing is left behind.
#
# Not part of the CTest run: it installs into /usr and /etc of the machine.
# Libraries land in the multiarch folder and build-tree programs find their
# own libraries first through RUNPATH, so builds in checkouts keep working
# meanwhile; the packages are purged at the end, also after a failure.
#
#   bash scripts/package-test.sh            # builds both versions first
#   bash scripts/package-test.sh --no-build # reuses build-deb-test/{v1,v2}
set -euo pipefail
cd "$(dirname "$0")/.."
checkout="$(pwd)"

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: run as root (it installs packages)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' gatesrv 2>/dev/null | grep -q "installed\|config-files"; then
  echo "package-test: gatesrv is already installed here; purge it first" >&2
  exit 2
fi
if [ -e /etc/gatesrv ] || [ -e /var/lib/gatesrv ] || [ -e /var/log/gatesrv ]; then
  echo "package-test: /etc/gatesrv, /var/lib/gatesrv or /var/log/gatesrv exists; not touching it" >&2
  exit 2
fi

test_dir="$checkout/build-deb-test"
packages=(gatesrv gatesrv-tools libgatesrv-dev libbaseutil1 libtcplink1 libdblink1
          libmacroeng1 libq931text1 libchainstore1 liburltok1)
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="/usr/lib/$multiarch"
conf=/etc/gatesrv/ulm_key_ravena.conf

# --- build both versions ---------------------------------------------------
if [ "${1:-}" != "--no-build" ]; then
  rm -rf "$test_dir"
  mkdir -p "$test_dir/v1" "$test_dir/v2"
  bash scripts/package.sh
  cp build-deb/*.deb "$test_dir/v1/"
  version1="$(dpkg-deb -f "$test_dir"/v1/gatesrv_*.deb Version)"
  ULM_DEB_LINTIAN=0 ULM_DEB_VERSION="$version1+upgradetest1" bash scripts/package.sh
  cp build-deb/*.deb "$test_dir/v2/"
fi
version1="$(dpkg-deb -f "$test_dir"/v1/gatesrv_*.deb Version)"
version2="$(dpkg-deb -f "$test_dir"/v2/gatesrv_*.deb Version)"
dpkg --compare-versions "$version2" gt "$version1"

# Runtime packages the test itself needs (the ODBC driver is only recommended).
need=()
for package in libsqliteodbc unixodbc sqlite3 logrotate util-linux; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "ok installed" ||
    need+=("$package")
done
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# --- checks ------------------------------------------------------------------
passed=0
failed=0
check() {  # check "what" command...
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok    $what"
  else
    failed=$((failed + 1))
    echo "FAIL  $what"
  fi
}
stat_is() {  # stat_is path "owner:group mode"
  [ "$(stat -c '%U:%G %a' "$1" 2>/dev/null)" = "$2" ] ||
    { echo "      $1: $(stat -c '%U:%G %a' "$1" 2>&1), expected $2"; return 1; }
}
absent() { for p in "$@"; do [ ! -e "$p" ] && [ ! -L "$p" ] || { echo "      left: $p"; return 1; }; done; }
present() { for p in "$@"; do [ -e "$p" ] || { echo "      missing: $p"; return 1; }; done; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "      no \"$2\" in: $1"; return 1; }; }
not_enabled() { absent /etc/systemd/system/multi-user.target.wants/gatemon.service; }
enabled() { [ -L /etc/systemd/system/multi-user.target.wants/gatemon.service ]; }

user_existed=0
if getent passwd gatesrv >/dev/null; then user_existed=1; fi
work="$(mktemp -d /tmp/gatesrv-package-test.XXXXXX)"
chmod 755 "$work"
monitor_pid=""
server_pid=""

# Stops the monitor as an operator would (SIGTERM: it sends QUIT_PROC to
# gatesrv and ends); waits up to 60 s for both, then kills what is left.
# Fails when anything had to be killed.
stop_bridge() {
  local clean=0
  if [ -n "$monitor_pid" ]; then
    kill -TERM "$monitor_pid" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$monitor_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -KILL "$monitor_pid" 2>/dev/null; then clean=1; fi
    wait "$monitor_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    for _ in $(seq 1 600); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -KILL "$server_pid" 2>/dev/null; then clean=1; fi
  fi
  monitor_pid=""
  server_pid=""
  return "$clean"
}
cleanup() {
  stop_bridge || true
  dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf /etc/gatesrv /var/lib/gatesrv /var/log/gatesrv "$work"
  if [ "$user_existed" = 0 ] && getent passwd gatesrv >/dev/null; then
    userdel gatesrv 2>/dev/null || true
    groupdel gatesrv 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The packages of one version, without the debug symbols packages.
debs() { find "$test_dir/$1" -name '*.deb' ! -name '*-dbgsym_*' | sort; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
as_service() { setpriv --reuid=gatesrv --regid=gatesrv --init-groups "$@"; }
# Waits (at most 60 s) until `gatequery` answers the request with a reply
# holding the expected text; prints the last reply.
query_until() {  # query_until port request expected
  local reply=""
  for _ in $(seq 1 120); do
    reply="$(gatequery -p "$1" "$2" 2>&1 || true)"
    if grep -qF -- "$3" <<<"$reply"; then break; fi
    sleep 0.5
  done
  echo "$reply"
}

# --- install -------------------------------------------------------------------
echo "== install $version1"
mapfile -t v1_debs < <(debs v1)
dpkg -i "${v1_debs[@]}"

check "service user is a system user without a login" \
  bash -c '[ "$(getent passwd gatesrv | cut -d: -f3)" -lt 1000 ] &&
           getent passwd gatesrv | grep -q ":/usr/sbin/nologin$"'
check "configuration folder" stat_is /etc/gatesrv "gatesrv:gatesrv 750"
check "write-cache folder" stat_is /var/lib/gatesrv "gatesrv:gatesrv 750"
check "log folder" stat_is /var/log/gatesrv "gatesrv:adm 2750"
check "no configuration is shipped" absent "$conf"
for program in /usr/sbin/gatesrv /usr/sbin/gatemon /usr/sbin/gatesetup /usr/bin/gatequery \
               /usr/bin/gatecli /usr/bin/ivremu; do
  check "program $program" stat_is "$program" "root:root 755"
  check "$program has no RUNPATH" bash -c "! readelf -d '$program' | grep -q 'RUNPATH\|RPATH'"
done
for lib in baseutil tcplink dblink macroeng q931text chainstore urltok; do
  check "lib$lib.so.1 soname and links" bash -c "
    readelf -d '$libdir/lib$lib.so.1.0.0' | grep -q 'SONAME.*\[lib$lib.so.1\]' &&
    [ \"\$(readlink '$libdir/lib$lib.so.1')\" = lib$lib.so.1.0.0 ] &&
    [ \"\$(readlink '$libdir/lib$lib.so')\" = lib$lib.so.1 ]"
  check "header $lib.h" present "/usr/include/$lib.h"
done
check "unit file" stat_is /lib/systemd/system/gatemon.service "root:root 644"
check "unit not enabled without a configuration" not_enabled
check "systemd-analyze verify" systemd-analyze verify /lib/systemd/system/gatemon.service
exposure="$(systemd-analyze security --offline=yes /lib/systemd/system/gatemon.service 2>/dev/null |
            sed -n 's/.*Overall exposure level for gatemon.service: \([0-9.]*\).*/\1/p')"
echo "      exposure of gatemon.service: $exposure"
check "exposure at or under 3.0" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 3.0) }'
check "sysusers entry" present /usr/lib/sysusers.d/gatesrv.conf
check "logrotate snippet" stat_is /etc/logrotate.d/gatesrv "root:root 644"
for page in gatesrv.8 gatesrv.conf.5 gatemon.8 gatesetup.8 gatequery.1 gatecli.1 ivremu.1; do
  check "man page $page" present "/usr/share/man/man${page##*.}/$page.gz"
done
check "example configuration" present /usr/share/doc/gatesrv/examples/ulm_key_ravena.conf
check "example sets nothing (every setting commented)" \
  bash -c "! grep -v '^#' /usr/share/doc/gatesrv/examples/ulm_key_ravena.conf | grep -q ."
# Every setting of the example is a term of gatesrv.conf(5); numbered names
# (ODBC_0, 01_Daemon_Name) appear there with their placeholder.
settings_documented() {
  local page missing=()
  page="$(zcat /usr/share/man/man5/gatesrv.conf.5.gz | sed 's/\\//g')"
  while IFS= read -r name; do
    name="$(sed -e 's/^ODBC_[0-9]*$/ODBC_<n>/' -e 's/^[0-9][0-9]_/<nn>_/' <<<"$name")"
    grep -qF -- "$name" <<<"$page" || missing+=("$name")
  done < <(sed -n 's/^#\([A-Za-z0-9_]*\)=.*/\1/p' /usr/share/doc/gatesrv/examples/ulm_key_ravena.conf)
  [ "${#missing[@]}" -eq 0 ] || { echo "      not in gatesrv.conf(5): ${missing[*]}"; return 1; }
}
check "every setting of the example is in gatesrv.conf(5)" settings_documented
if [ -x "$checkout/build/bin/gatesrv" ]; then
  check "build-tree programs still load the build tree's libraries" \
    bash -c "ldd '$checkout/build/bin/gatesrv' | grep 'libbaseutil' | grep -q '=> $checkout/build/'"
fi

# --- set up with the installed gatesetup, run gatemon -95 as the service user ---
echo "== gatesetup and gatemon -95 on SQLite"
mkdir -p "$work/odbc"
cat > "$work/odbc/odbcinst.ini" <<INI
[SQLite3]
Driver=$libdir/odbc/libsqlite3odbc.so
INI
cat > "$work/odbc/odbc.ini" <<INI
[pkgtest]
Driver=SQLite3
Database=/var/lib/gatesrv/pkgtest.db
Timeout=20000
INI
chmod 644 "$work/odbc"/*.ini
as_service sqlite3 /var/lib/gatesrv/pkgtest.db \
  "CREATE TABLE member (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
   INSERT INTO member (id, name) VALUES (1, 'alpha'), (2, 'beta');"

printf '/usr/sbin\n1\npkgtest,,,2\n/var/lib/gatesrv\n' > "$work/answers"
setup_rc=0
setup_out="$(gatesetup -e --answers "$work/answers" </dev/null)" || setup_rc=$?
check "gatesetup --answers exits 0" [ "$setup_rc" = 0 ]
# An answers file that ends early is refused with a non-zero exit (on a file
# of its own, so the configuration above stays as written).
printf '/usr/sbin\n1\n' > "$work/answers-short"
refused_rc=0
ULM_REGISTRY_FILE="$work/refused.conf" gatesetup -e --answers "$work/answers-short" \
  </dev/null >/dev/null || refused_rc=$?
check "gatesetup --answers exits 1 when the answers end early" [ "$refused_rc" = 1 ]
check "gatesetup tells how to start the packaged unit" \
  contains "$setup_out" "start it with: systemctl enable --now gatemon"
check "gatesetup leaves the packaged unit alone" absent /etc/systemd/system/gatemon.service
check "configuration owned by the service user, mode 0600" stat_is "$conf" "gatesrv:gatesrv 600"
check "configuration has the packaged log and program paths" \
  bash -c "grep -qx 'log_name=/var/log/gatesrv/kwl.log' '$conf' &&
           grep -qx 'gsv_execute_path=/usr/sbin/gatesrv' '$conf' &&
           grep -qx 'savedata=/var/lib/gatesrv' '$conf'"
check "the service user can read it, nobody else" \
  bash -c "setpriv --reuid=gatesrv --regid=gatesrv --init-groups cat '$conf' >/dev/null &&
           ! setpriv --reuid=nobody --regid=nogroup --clear-groups cat '$conf' 2>/dev/null"

# Ports of our own instead of 8004/8005; every line logged.
client_port="$(free_port)"
control_port="$(free_port)"
sed -i -e "s/^gsv_cliserver=.*/gsv_cliserver=$client_port/" \
       -e "s/^gsv_procserver=.*/gsv_procserver=$control_port/" -e "s/^log_type=.*/log_type=2/" "$conf"
check "an edit as root keeps owner and mode" stat_is "$conf" "gatesrv:gatesrv 600"

# Started directly (setpriv execs gatemon, so $! is the monitor), with the
# unit's umask (UMask=0027) so that files come out as under systemd.
old_umask="$(umask)"
umask 0027
setpriv --reuid=gatesrv --regid=gatesrv --init-groups env ODBCSYSINI="$work/odbc" \
  /usr/sbin/gatemon -95 </dev/null >"$work/gatemon.out" 2>&1 &
monitor_pid=$!
umask "$old_umask"
reply="$(query_until "$client_port" 'SELECT,01,0,select id,name from member order by id' 'OK;')"
check "gatequery gets the rows from the installed bridge" contains "$reply" "OK:1,alpha"
server_pid="$(ps -o pid= --ppid "$monitor_pid" | tr -d ' ' | head -n1)"
check "gatesrv runs as the service user" \
  bash -c "[ -n '$server_pid' ] && [ \"\$(ps -o user= -p '$server_pid')\" = gatesrv ]"
reply="$(gatequery -p "$client_port" "WRITE,,0,insert into member (name) values ('delta')" || true)"
check "a WRITE is taken by the write cache" contains "$reply" "OK;"
reply="$(query_until "$client_port" 'SELECT,1,0,select name from member where id=3' 'OK:delta')"
check "the cached WRITE reaches the database" contains "$reply" "OK:delta"
check "the service user wrote the log" stat_is /var/log/gatesrv/kwl.log "gatesrv:adm 640"

# Rotation with the packaged snippet while the bridge runs: the next lines go
# to the new file.
logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/gatesrv
check "logrotate moved the log" present /var/log/gatesrv/kwl.log.1
gatequery -p "$client_port" 'SELECT,0,0,select count(*) from member' >/dev/null || true
check "the new log gets the next lines" bash -c "[ -s /var/log/gatesrv/kwl.log ]"
check "the new log's owner and mode" stat_is /var/log/gatesrv/kwl.log "gatesrv:adm 640"
check "gatemon and gatesrv stop through the control port" stop_bridge
check "gatemon -95 logged its start" contains "$(cat "$work/gatemon.out")" "Process monitor service started as exe"

# --- upgrade -------------------------------------------------------------------
echo "== upgrade to $version2"
echo "# changed by the operator before the upgrade" >> "$conf"
conf_sum="$(sha256sum "$conf")"
as_service sh -c 'echo "WRITE,,0,insert into member (name) values (1)" > /var/lib/gatesrv/Q20260101000000.sav'
mapfile -t v2_debs < <(debs v2)
dpkg -i "${v2_debs[@]}"
check "upgraded to $version2" \
  bash -c "[ \"\$(dpkg-query -W -f='\${Version}' gatesrv)\" = '$version2' ]"
check "changed configuration kept" bash -c "[ \"\$(sha256sum '$conf')\" = '$conf_sum' ]"
check "configuration owner and mode kept" stat_is "$conf" "gatesrv:gatesrv 600"
check "write cache backup kept" present /var/lib/gatesrv/Q20260101000000.sav /var/lib/gatesrv/pkgtest.db
check "unit still not enabled (the administrator's choice)" not_enabled

# --- remove --------------------------------------------------------------------
echo "== remove"
dpkg -r "${packages[@]}"
check "programs removed" absent /usr/sbin/gatesrv /usr/sbin/gatemon /usr/bin/gatequery \
  "$libdir/libbaseutil.so.1" /lib/systemd/system/gatemon.service
check "configuration kept on remove" present "$conf"
check "write cache and logs kept on remove" \
  present /var/lib/gatesrv/Q20260101000000.sav /var/log/gatesrv/kwl.log
check "configuration still the operator's" bash -c "[ \"\$(sha256sum '$conf')\" = '$conf_sum' ]"

# --- purge -----------------------------------------------------------------------
echo "== purge"
dpkg -P "${packages[@]}"
left=()
for deb in "${v1_debs[@]}" "${v2_debs[@]}"; do
  while IFS= read -r path; do
    path="${path#.}"
    if [ -f "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done
check "no file of the packages is left" bash -c "[ ${#left[@]} -eq 0 ] || { printf '      left: %s\n' ${left[*]:-}; false; }"
check "configuration and logs deleted on purge" absent /etc/gatesrv /var/log/gatesrv
check "purge keeps an unapplied write-cache backup and the database" \
  present /var/lib/gatesrv/Q20260101000000.sav /var/lib/gatesrv/pkgtest.db
check "no instance lock left" absent /var/lib/gatesrv/gatesrv.lock
rm -rf /var/lib/gatesrv
check "no unit state left" absent /etc/systemd/system/multi-user.target.wants/gatemon.service \
  /var/lib/systemd/deb-systemd-helper-enabled/gatemon.service.dsh-also \
  /var/lib/systemd/deb-systemd-helper-masked/gatemon.service
check "dpkg knows none of the packages" \
  bash -c "! dpkg-query -W ${packages[*]} 2>/dev/null | grep -q ."

# --- a first installation with a configuration already in place ----------------
echo "== install $version2 onto an existing configuration"
mkdir -p /etc/gatesrv
printf 'log_type=1\n' > "$conf"
dpkg -i "${v2_debs[@]}"
check "unit enabled when a configuration exists at the first installation" enabled
dpkg -P "${packages[@]}"
check "purge removes the enablement and the configuration" \
  absent /etc/systemd/system/multi-user.target.wants/gatemon.service /etc/gatesrv

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
