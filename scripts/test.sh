#!/usr/bin/env bash
# Installs the packages, builds, and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${ULM_BUILD_DIR:-build}"
cd "$build_dir"
ctest --output-on-failure -j "$(( $(nproc) * 2 ))" "$@"
