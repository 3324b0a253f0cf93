#!/usr/bin/env bash
# Runs the built terminal. With no display in the environment it starts a private Xvfb with openbox,
# runs the terminal there for a few seconds with a short demo in its shell, and saves a screenshot.
set -euo pipefail
build=$1
shift
bin=$build/lumelterm
if [ ! -x "$bin" ]; then
  echo "lumelterm is not built yet: $bin does not exist" >&2
  exit 0
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp +extension GLX >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/displayfd")"
openbox >/dev/null 2>&1 &
pids+=($!)
hsetroot -solid '#3a6ea5' >/dev/null 2>&1 || true
sleep 0.5
demo='printf "\033[1mLumelUI Terminal\033[0m on %s\n" "$(uname -sr)"; ls --color=always /; printf "\033[31mred \033[32mgreen \033[34mblue\033[0m\n"; exec sleep 30'
"$bin" -duration 6s -shell /bin/bash "$@" >"$tmp/out.log" 2>&1 &
pids+=($!)
sleep 2
xdotool type --delay 5 "$demo" 2>/dev/null || true
xdotool key Return 2>/dev/null || true
sleep 2
mkdir -p "$build"
import -window root "$build/screenshot.png"
wait "${pids[-1]}" || true
cat "$tmp/out.log" >&2
echo "screenshot: $build/screenshot.png"
