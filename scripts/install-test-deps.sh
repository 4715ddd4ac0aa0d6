#!/usr/bin/env bash
# Installs what scripts/test.sh needs beyond the build set of
# install-deps.sh: googletest and Google Benchmark (the whole tree is built),
# PostgreSQL and its ODBC driver (the throwaway test cluster), clang, its
# libFuzzer runtime and LLVM's tools (the fuzz build and its coverage), the
# process tools the end-to-end tests use, and the packages of the local
# cluster whose short drill is a test (deploy/cluster/install-deps).
# Idempotent; needs root (or sudo) only when something is missing; starts and
# enables no service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
packages=(
  git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql postgresql-client odbc-postgresql
  clang libclang-rt-14-dev llvm
  procps util-linux python3
)
bash scripts/install-packages.sh "${packages[@]}"
bash deploy/cluster/install-deps
