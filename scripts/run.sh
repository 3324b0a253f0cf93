#!/usr/bin/env bash
# Builds and runs the terminal. With a display in the environment (DISPLAY or WAYLAND_DISPLAY) it
# runs there until you quit it. Without one it starts a private Xvfb with openbox, puts a picture
# on the root window for the plate to frost, runs the terminal with a short demo typed into its
# shell, saves a screenshot to <build>/screenshot.png and stops everything it started.
#   scripts/run.sh BUILD_DIR [lumelterm options...]   (JOBS: parallel build jobs, default nproc)
set -euo pipefail
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target lumelterm -j "${JOBS:-$(nproc)}"
bin=$build/lumelterm

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp +extension GLX >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/displayfd" ] && break; sleep 0.05; done
exec 3>&-
if [ ! -s "$tmp/displayfd" ]; then
  echo "run: Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/displayfd")"
openbox >/dev/null 2>&1 &
pids+=($!)
hsetroot -fill "$root/framework/assets/images/bokeh.png" >/dev/null 2>&1 ||
  hsetroot -solid '#3a6ea5' >/dev/null 2>&1 || true

# The demo, typed into the shell: coloured ls, colours, a CJK line, emoji and a progress bar.
cat >"$tmp/demo" <<'DEMO'
clear
printf '\033[1mLumelUI Terminal\033[0m on %s, TERM=%s\n\n' "$(uname -sr)" "$TERM"
ls --color=always -CF /etc/X11 /usr
printf '\n\033[31mred \033[32mgreen \033[33myellow \033[34mblue \033[35mmagenta \033[36mcyan\033[0m '
printf '\033[1mbold\033[0m \033[4munderline\033[0m \033[7minverse\033[0m '
for c in 0 40 80 120 160 200 240; do printf '\033[48;2;%d;%d;255m  ' "$c" $((255 - c)); done
printf '\033[0m\n'
echo '日本語のテキスト · 中文の文字'
echo 'emoji: 😀 🎉 🚀 ☕'
bar='########################################'
for ((i = 0; i <= 100; i += 4)); do printf '\r[%-40s] %3d%%' "${bar:0:$((i * 40 / 100))}" "$i"; sleep 0.02; done
echo
DEMO

# The demo's shell skips the rc files, whose start-up can take seconds on a busy machine.
cat >"$tmp/shell" <<'SHELL'
#!/bin/sh
PS1='\u@\h:\w\$ ' exec bash --norc --noprofile -i
SHELL
chmod +x "$tmp/shell"

cd "$tmp"
"$bin" -duration 90s -shell "$tmp/shell" "$@" >"$tmp/out.log" 2>&1 &
term=$!
pids+=($term)
# Wait for the first frame: from then on the title carries the " - LumelUI Term" suffix.
win=
for _ in $(seq 600); do
  win=$(xdotool search --name ' - LumelUI Term$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  kill -0 "$term" 2>/dev/null || break
  sleep 0.1
done
# The demo is typed through the keyboard, which reaches the focused window only: openbox gives the
# new window the focus a moment after it maps, later still on a busy machine.
if [ -n "$win" ]; then
  for _ in $(seq 50); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ] && break
    sleep 0.1
  done
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ] || xdotool windowfocus --sync "$win" 2>/dev/null || true
fi
sleep 0.5
xdotool type --delay 2 'bash demo; : >demo.done' 2>/dev/null || true
xdotool key Return 2>/dev/null || true
# The shell marks the demo's end just before its next prompt, which is drawn a moment later.
for _ in $(seq 300); do [ -e "$tmp/demo.done" ] && break; sleep 0.1; done
sleep 2
import -window root "$build/screenshot.png" 2>/dev/null || echo "run: no screenshot (ImageMagick's import failed)" >&2
status=0
if kill -0 "$term" 2>/dev/null; then
  kill -TERM "$term"
  wait "$term" || status=$?
else
  wait "$term" || status=$?
fi
cat "$tmp/out.log" >&2
[ "$status" -eq 0 ] || echo "run: lumelterm exited with status $status" >&2
echo "screenshot: $build/screenshot.png"
exit "$status"
