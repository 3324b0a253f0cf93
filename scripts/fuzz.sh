#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp, targets lumelui_fuzz_*) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a short while (FUZZ_SECONDS, default 60).
#
# clang 16 is used: clang 14 cannot compile libstdc++ 12's <expected>. clang 16 can, once told the
# concepts level that the header checks for (it implements what the header needs but reports an
# older value).
set -euo pipefail
build=build-fuzz
if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "no fuzzers yet"
  exit 0
fi
cc=clang-16
cxx=clang++-16
if ! command -v "$cxx" >/dev/null 2>&1; then
  cc=clang
  cxx=clang++
fi
CC=$cc CXX=$cxx cmake -S . -B $build -G Ninja -DLUMELUI_FUZZ=ON -DLUMELUI_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=-Wno-macro-redefined -D__cpp_concepts=202002L" >/dev/null
targets=$(ninja -C $build -t targets all | sed -n 's/^\(lumelui_fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no fuzz targets configured"; exit 0; }
# shellcheck disable=SC2086
cmake --build $build --target $targets
for t in $targets; do
  f=$build/fuzz/$t
  [ -x "$f" ] || continue
  name=${t#lumelui_fuzz_}
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  extra=()
  if [ "$name" = colr ]; then
    # The colour-font reader starts from the test font beside it (and any kept crash inputs);
    # fonts past a few KiB only slow it down.
    cp -n framework/adapters/fontface/testdata/colr_test.ttf "$corpus/" 2>/dev/null || true
    [ -d framework/adapters/fontface/fuzz/crashes ] && seeds+=("framework/adapters/fontface/fuzz/crashes")
    extra=(-max_len=4096)
  fi
  echo "== $t"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=fuzz/$name.dict")
  "$f" -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix="$build/crash-$name-" "${dict[@]}" "${extra[@]}" "$corpus" "${seeds[@]}"
done
