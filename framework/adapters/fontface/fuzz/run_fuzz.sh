#!/usr/bin/env bash
# Builds the COLR reader's libFuzzer target with clang 16 (ASan and UBSan) and runs it: clang 14
# cannot compile libstdc++ 12's <expected> (no conditionally trivial destructors), and clang 16
# compiles it but reports an older concepts level than the header checks for, so the macro is raised.
#   run_fuzz.sh [seconds]   (default 60; the corpus and any crash inputs go to build-fuzz/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
out=${FUZZ_OUT:-$root/build-fuzz/fontface}
mkdir -p "$out/corpus" "$out/artifacts"
clang++-16 -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$here/colr_fuzz.cpp" "$root/framework/adapters/fontface/colr.cpp" \
  "$root/framework/base/error.cpp" -o "$out/lumelui_fuzz_colr"
cp -n "$here/../testdata/colr_test.ttf" "$out/corpus/" 2>/dev/null || true
cp -n "$here"/crashes/* "$out/corpus/" 2>/dev/null || true
"$out/lumelui_fuzz_colr" -max_total_time="${1:-60}" -max_len=4096 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
