#!/usr/bin/env bash
# Installs what is missing, builds the runner and runs the demo game: in a window when there is a
# display, else headless for a fixed number of frames. Arguments go to the runner instead.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" kelvane-runner
build="${KV_BUILD_DIR:-$top/build}"
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  set -- --headless --frames 180
fi
exec "$build/src/app/kelvane-runner" "$@"
