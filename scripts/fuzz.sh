#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang 14, AddressSanitizer, UndefinedBehaviorSanitizer,
# leak detection on) into build-fuzz/ (or $KV_FUZZ_BUILD_DIR) and runs one of them from its seeds.
#
#   scripts/fuzz.sh NAME [SECONDS [libFuzzer options...]]    e.g. scripts/fuzz.sh strings 600
#
# NAME is a target of fuzz/ without its suffix (strings for fuzz/strings_fuzz.cpp); SECONDS defaults
# to 600. The corpus grows in build-fuzz/corpus/NAME/ (fuzz/seeds/NAME/ is only read), crashes and
# leaks land in build-fuzz/findings/NAME/, and the run ends with libFuzzer's figures (executions in
# "stat::number_of_executed_units"). Exit status 0 when the time ran out with no finding.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh NAME [SECONDS [libFuzzer options...]]" >&2
  exit 2
fi
name="$1"
seconds="${2:-600}"
shift $(($# < 2 ? $# : 2))
if [ ! -f "$top/fuzz/${name}_fuzz.cpp" ]; then
  echo "fuzz.sh: no target fuzz/${name}_fuzz.cpp" >&2
  exit 2
fi
"$top/scripts/install-deps.sh" --fuzz
build="${KV_FUZZ_BUILD_DIR:-$top/build-fuzz}"
mkdir -p "$build"
# Several targets may be started at once: one build at a time in the folder.
CC=clang-14 CXX=clang++-14 KV_BUILD_DIR="$build" \
  KV_CMAKE_ARGS="-DKV_FUZZ=ON -DKV_SANITIZE=address,undefined -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF" \
  flock "$build/.build-lock" "$top/scripts/build.sh" "fuzz_$name"
corpus="$build/corpus/$name"
findings="$build/findings/$name"
mkdir -p "$corpus" "$findings"
# Leak detection runs after every input that libFuzzer suspects; a UBSan report stops the run as a
# crash does (the build does not recover from them).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
  "$@" "$corpus" "$top/fuzz/seeds/$name"
