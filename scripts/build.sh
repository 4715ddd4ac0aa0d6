#!/usr/bin/env bash
# Configures and builds the system into build/ (or $ULM_BUILD_DIR).
# ULM_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${ULM_BUILD_DIR:-build}"
sanitize="OFF"
if [ "${ULM_SANITIZE:-0}" = "1" ]; then sanitize="ON"; fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${ULM_BUILD_TYPE:-RelWithDebInfo}" \
  -DULM_SANITIZE="$sanitize"
cmake --build "$build_dir" -j "$(nproc)"
