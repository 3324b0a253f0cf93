#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while.
set -euo pipefail
build=build-fuzz
if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "no fuzzers yet"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B $build -G Ninja -DLUMELUI_FUZZ=ON -DLUMELUI_TESTS=OFF >/dev/null
cmake --build $build
for f in $build/fuzz/lumelui_fuzz_*; do
  [ -x "$f" ] || continue
  echo "== $(basename "$f")"
  "$f" -max_total_time="${FUZZ_SECONDS:-60}"
done
