#!/usr/bin/env bash
# Installs what is missing, builds the runner and the demo game, and runs it: in a window when
# there is a display (arrow keys, a gamepad or the mouse; P pauses), else headless, playing back
# the bundle's 20-second replay: it prints the score the replay reaches and writes the replay's
# last frame (frame 1200) as a PNG ($KV_DEMO_SCREENSHOT, by default build/demo.png). Arguments
# go to the runner instead.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" kelvane-runner demo_bundle
build="${KV_BUILD_DIR:-$top/build}"
bundle="$build/examples/demo/bundle"
runner="$build/src/app/kelvane-runner"
if [ $# -gt 0 ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$runner" -game "$bundle/games/game.ios" "$@"
fi
shot="${KV_DEMO_SCREENSHOT:-$build/demo.png}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$runner" -game "$bundle/games/game.ios" -playback "$bundle/games/replay.raw" --headless --frames 1200 \
  --screenshot "$shot" >"$log" 2>&1 || { cat "$log"; exit 1; }
grep -E '^(Demo score after the replay|Frame times over the replay|Music playing)' "$log" || { cat "$log"; echo "demo: the replay printed no score" >&2; exit 1; }
echo "Screenshot of frame 1200 (the replay's last): $shot"
