#!/usr/bin/env bash
# Runs every benchmark binary that the build made (bench/ targets are named lumelui_bench_*), then
# the terminal engine against libvterm on the four generated throughput payloads.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
# The idle benchmark's peers (alacritty, and xwayland for xterm under sway) and the drag's still
# windows (xlogo, in x11-apps): installed here for the benchmarks only, never by install-deps, as no
# test needs them.
missing=()
for p in xterm alacritty xwayland x11-apps; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "installing the idle benchmark's peers: ${missing[*]}"
  { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >/dev/null 2>&1 || echo "(they could not be installed: their idle figures are skipped)"
fi
found=0
echo "note: Debian builds libbenchmark itself without NDEBUG, so it warns \"Library was built as DEBUG\";"
echo "      the code being timed is this project's, built RelWithDebInfo (-O2). The warning is left out below."
for b in "$build"/bench/*/lumelui_bench_* "$build"/bench/lumelui_bench_*; do
  [ -x "$b" ] || continue
  [[ "$b" == *_libvterm ]] && continue
  found=1
  echo "== $(basename "$b")"
  "$b" 2> >(grep -v 'Library was built as DEBUG' >&2)
done
[ "$found" = 1 ] || echo "no benchmarks built yet"

vs="$build/bench/vt/lumelui_bench_vt_libvterm"
gen="$root/../shared/bench/gen-payloads.py"
if [ -x "$vs" ] && [ -f "$gen" ]; then
  echo "== terminal engine against libvterm (80x24, 32 KiB writes)"
  python3 "$gen" "$build/payloads" 2>/dev/null
  "$vs" "$build/payloads"
else
  echo "(the side-by-side run against libvterm needs libvterm-dev and ../shared/bench/gen-payloads.py)"
fi
