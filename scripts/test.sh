#!/usr/bin/env bash
# Installs what is missing, builds and runs the test suites. Arguments after the option go to ctest.
#
#   scripts/test.sh             everything in build/ (or $KV_BUILD_DIR), every suite
#   scripts/test.sh --sanitize  the suites, the runner and the fuzz targets' seed replays built with
#                               AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer in
#                               build-sanitize/ (or $KV_BUILD_DIR), and run there: a sanitizer report
#                               fails the run, one from a runner a test starts included
#   scripts/test.sh --ci        the full check: --sanitize, then the programs users run (the runner,
#                               the builder and the demo bundle) built in build/ and the demo run
#                               headless; both builds fail on a warning in the project's code
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
mode=plain
case "${1:-}" in
  --sanitize) mode=sanitize; shift ;;
  --ci) mode=ci; shift ;;
esac
"$top/scripts/install-deps.sh"
jobs="$(nproc)"

# The CI builds fail on a warning in the project's own files. The log is read rather than the
# compile line changed (-Werror), so the cache's entries still serve: ccache replays a cached
# compile's warnings, so a warm cache hides none. A warning located in a system header is the
# header's.
checked_build() {
  local build="$1"
  shift
  local log
  log="$(mktemp)"
  local status=0
  KV_BUILD_DIR="$build" "$top/scripts/build.sh" "$@" 2>&1 | tee "$log" || status=$?
  if [ "$status" = 0 ] &&
    grep -E '^[^ :]+:[0-9]+(:[0-9]+)?: warning: ' "$log" | grep -vE '^/usr/(include|lib)/' > "$log.found"; then
    echo "test.sh: the build warned in the project's own code:"
    cat "$log.found"
    status=1
  fi
  rm -f "$log" "$log.found"
  return "$status"
}

if [ "$mode" = plain ]; then
  "$top/scripts/build.sh"
  cd "${KV_BUILD_DIR:-$top/build}" && exec ctest --output-on-failure -j "$jobs" "$@"
fi

sanitized() {
  local build="${KV_SANITIZE_BUILD_DIR:-${KV_BUILD_DIR:-$top/build-sanitize}}"
  # Benchmarks measure nothing under the sanitizers: not built there.
  local start=$SECONDS
  # Each test binary runs whole, once (KV_TEST_WHOLE): a sanitized process is slow to start.
  # Configured every time, so a folder made before an option was added takes it too.
  CCACHE_BASEDIR="$top" cmake -S "$top" -B "$build" -G Ninja \
    -DKV_SANITIZE=address,undefined -DKV_BUILD_BENCH=OFF -DKV_TEST_WHOLE=ON ${KV_CMAKE_ARGS:-} > /dev/null
  if [ "$mode" = ci ]; then checked_build "$build"; else KV_BUILD_DIR="$build" "$top/scripts/build.sh"; fi
  echo "test.sh: sanitizer build took $((SECONDS - start)) s"
  start=$SECONDS
  # Every AddressSanitizer and LeakSanitizer report goes to a file of its own (report.<pid>), so one
  # in a process whose exit status nobody reads (a runner a test starts) still fails the run. The
  # programs that draw with Mesa carry "detect_leaks=0" as their own default (llvmpipe's JIT leaks
  # by design); the leak-checked runner games (the demo's replay, the font and GIF game over room
  # changes, the save and load game: tests/support/LeakCheck.h) turn the check back on, with only
  # the graphics driver's libraries suppressed (tests/support/lsan-graphics.supp).
  local reports="$build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  (
    cd "$build"
    export ASAN_OPTIONS="log_path=$reports/report:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
    ctest --output-on-failure -j "$jobs" "$@"
  ) || status=$?
  echo "test.sh: sanitizer run took $((SECONDS - start)) s"
  local found=("$reports"/report.*)
  if [ -e "${found[0]}" ]; then
    for f in "${found[@]}"; do
      echo "==== sanitizer report $f"
      cat "$f"
    done
    echo "test.sh: ${#found[@]} sanitizer report(s) in $reports"
    status=1
  fi
  # UndefinedBehaviorSanitizer writes to stderr whatever log_path says; its reports end the process
  # (the build does not recover from them), and the ones in a test's own output are found here.
  local log="$build/Testing/Temporary/LastTest.log"
  if [ -f "$log" ] && grep -qE '^[^ ]+:[0-9]+:[0-9]+: runtime error: ' "$log"; then
    grep -E -A12 '^[^ ]+:[0-9]+:[0-9]+: runtime error: ' "$log"
    echo "test.sh: UndefinedBehaviorSanitizer reports in $log"
    status=1
  fi
  return "$status"
}

if [ "$mode" = sanitize ]; then
  sanitized "$@"
  exit
fi

# CI: one run of the suites, under the sanitizers; then what users run, built as they build it.
KV_SANITIZE_BUILD_DIR="$top/build-sanitize" sanitized "$@"
start=$SECONDS
checked_build "${KV_BUILD_DIR:-$top/build}" kelvane-runner kvl-build demo_bundle
"$top/scripts/demo.sh" --headless --frames 60
echo "test.sh: release build and demo took $((SECONDS - start)) s"
