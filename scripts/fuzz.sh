#!/usr/bin/env bash
# Builds the libFuzzer targets (lumelui_fuzz_*, declared with lumelui_fuzzer()) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, runs each for a short while (FUZZ_SECONDS,
# default 60), and ends with one summary line per fuzzer. Each fuzzer's raw output is kept in
# build-fuzz/<name>.log; crash inputs go to build-fuzz/crash-<name>-*.
#
# clang 16 is used: clang 14 cannot compile libstdc++ 12's <expected>. clang 16 can, once told the
# concepts level that the header checks for (it implements what the header needs but reports an
# older value).
set -euo pipefail
build=build-fuzz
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
cmake --build $build -j "${JOBS:-$(nproc)}" --target $targets

summary=()
failed=0
for t in $targets; do
  f=$(find $build -name "$t" -type f -perm -u+x | head -n 1)
  [ -n "$f" ] || continue
  name=${t#lumelui_fuzz_}
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  # Long enough for the byte-stream fuzzers to reach the string caps and a full 5000-row history
  # (5000 line feeds), short enough to keep their pace.
  extra=(-max_len=16384)
  if [ "$name" = colr ]; then
    # The colour-font reader starts from the test font beside it (and any kept crash inputs);
    # fonts past a few KiB only slow it down.
    cp -n framework/adapters/fontface/testdata/colr_test.ttf "$corpus/" 2>/dev/null || true
    [ -d framework/adapters/fontface/fuzz/crashes ] && seeds+=("framework/adapters/fontface/fuzz/crashes")
    extra=(-max_len=4096)
  fi
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=fuzz/$name.dict")
  log=$build/$name.log
  echo "== $t (log: $log)"
  status=0
  "$f" -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix="$build/crash-$name-" \
    "${dict[@]}" "${extra[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -n 1)
  crashes=$(find $build -maxdepth 1 -name "crash-$name-*" | wc -l)
  [ "$status" -eq 0 ] || failed=1
  summary+=("$name: ${runs:-stopped early}, $crashes crash input(s) kept, exit $status")
done
echo
for line in "${summary[@]}"; do echo "$line"; done
exit $failed
