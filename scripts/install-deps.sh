#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build the programs and run the
# bridge on an SQLite data source (the demo): compiler, CMake, unixODBC and
# its SQLite driver, the sqlite3 shell, libsystemd. The tests add their own
# set (scripts/install-test-deps.sh). Idempotent; needs root (or sudo) only
# when something is missing; starts and enables no service.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  libsystemd-dev
)
bash scripts/install-packages.sh "${packages[@]}"
