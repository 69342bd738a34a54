#!/usr/bin/env bash
# Installs what is missing, builds the runner and runs the demo game
# (headless when there is no display).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" kelvane-runner
build="${KV_BUILD_DIR:-$top/build}"
exec "$build/src/app/kelvane-runner" "$@"
