#!/usr/bin/env bash
# Installs the build packages (install-deps.sh; only what is missing), builds
# the four programs the demo runs into build-demo/ (or $ULM_DEMO_BUILD_DIR; no
# tests, benchmarks or fuzzers; a Release build, which compiles in about half
# the CPU time of one with debug information; ULM_DEMO_BUILD_TYPE chooses
# another), writes the demo configuration under demo/
# (an SQLite data source with a `member` table) and starts the bridge server
# under the process monitor in the foreground (gatemon -95), with its log
# lines echoed on the console. Stop it with Ctrl+C (the
# cached writes are backed up and reloaded at the next start).
# ULM_DEMO_PORT chooses the client port (default 8004; the control port is
# the next one).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${ULM_DEMO_BUILD_DIR:-build-demo}"
programs=(gatesrv gatemon gatequery gatestat)
port="${ULM_DEMO_PORT:-8004}"
echo "run-demo: installing missing build packages, building ${programs[*]} in $build_dir/" \
     "(no tests), then starting the demo bridge on port $port"

bash scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${ULM_DEMO_BUILD_TYPE:-Release}" \
  -DULM_BUILD_TESTS=OFF -DULM_BUILD_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${programs[@]}"

ULM_DEMO_GATESRV="$(pwd)/$build_dir/bin/gatesrv" bash scripts/demo/write-config.sh demo
demo_dir="$(pwd)/demo"

export ULM_REGISTRY_FILE="$demo_dir/ulm_key_ravena.conf"
export ODBCSYSINI="$demo_dir"
export ODBCINI="$demo_dir/odbc.ini"

cat <<TEXT

The bridge server listens on port $port. In another terminal, from $(pwd):

  $build_dir/bin/gatequery -p $port 'SELECT,01,0,select id,name from member'
  $build_dir/bin/gatequery -p $port "WRITE,,0,insert into member (name) values ('delta')"
  $build_dir/bin/gatestat -p $((port + 1))            # the bridge's live figures

The log file is $demo_dir/kwl.log. Stop the server with Ctrl+C.

TEXT
exec "$build_dir/bin/gatemon" -95
