#!/usr/bin/env bash
# Installs the Debian 12 packages that bench/run needs beyond the build set of
# install-deps.sh: googletest and Google Benchmark (its build configures the
# whole tree), pgbouncer (the pooler the bridge is compared with), pgbench
# (in postgresql-contrib / the server package), gnuplot for the plot, sqlite3
# and psql to prepare the databases, perf for the optional profile.
# Idempotent; needs root (or sudo) only when something is missing; starts and
# enables no service (pgbouncer and PostgreSQL run as the benchmark's own
# processes).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
packages=(libgtest-dev libgmock-dev libbenchmark-dev
          pgbouncer gnuplot-nox postgresql postgresql-client odbc-postgresql
          procps iproute2 util-linux linux-perf)
bash scripts/install-packages.sh "${packages[@]}"
