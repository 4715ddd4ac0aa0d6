#!/usr/bin/env bash
# Installs the packages, builds, and shows what has been built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
echo "Built programs:  $(ls build/bin 2>/dev/null | tr '\n' ' ')"
echo "Built libraries: $(ls build/lib 2>/dev/null | tr '\n' ' ')"
