#!/usr/bin/env bash
# Configures (once) and builds the tree into build/ (or $KV_BUILD_DIR). Extra arguments go to ninja.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${KV_BUILD_DIR:-$top/build}"
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja ${KV_CMAKE_ARGS:-}
fi
cmake --build "$build" -- "$@"
