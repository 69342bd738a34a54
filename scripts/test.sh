#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build="${KV_BUILD_DIR:-$top/build}"
jobs="$(nproc)"
cd "$build" && ctest --output-on-failure -j "$jobs" "$@"
