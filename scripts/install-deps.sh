#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the system.
# Idempotent; needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql
  postgresql sqlite3
  libsystemd-dev
  clang libclang-rt-14-dev llvm
  procps util-linux
  patroni etcd-server etcd-client haproxy
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
