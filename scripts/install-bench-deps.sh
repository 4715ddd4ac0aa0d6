#!/usr/bin/env bash
# Installs the Debian 12 packages that bench/run needs beyond the build and
# test set of install-deps.sh: pgbouncer (the pooler the bridge is compared
# with), pgbench (in postgresql-contrib / the server package), gnuplot for the
# plot, sqlite3 and psql to prepare the databases, perf for the optional
# profile. Idempotent; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(pgbouncer gnuplot-nox postgresql postgresql-client sqlite3 unixodbc libsqliteodbc
          odbc-postgresql procps iproute2 util-linux linux-perf)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
