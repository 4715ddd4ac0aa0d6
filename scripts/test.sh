#!/usr/bin/env bash
# Installs the packages of the build and the tests (install-test-deps.sh), builds, and runs the whole test suite through CTest,
# then a short libFuzzer run of every fuzz target (clang build in build-fuzz/).
# Arguments go to ctest (for example -R gatesrv_tests); with arguments, or
# with ULM_FUZZ_SMOKE=0, the fuzz run is left out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-test-deps.sh
bash scripts/build.sh
build_dir="${ULM_BUILD_DIR:-build}"
(cd "$build_dir" && ctest --output-on-failure -j "$(( $(nproc) * 2 ))" "$@")
if [ "$#" -eq 0 ] && [ "${ULM_FUZZ_SMOKE:-1}" != "0" ]; then
  bash scripts/fuzz --smoke
fi
