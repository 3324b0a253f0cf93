#!/usr/bin/env bash
# Runs every benchmark binary that the build made (bench/ targets are named lumelui_bench_*).
set -euo pipefail
build=$1
found=0
for b in "$build"/bench/*/lumelui_bench_* "$build"/bench/lumelui_bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
