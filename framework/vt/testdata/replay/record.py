#!/usr/bin/env python3
"""Records the replay fixtures: real programs run in a real pseudo-terminal at 80x24, their output
kept byte for byte, and the screen that tmux shows for the same bytes at the same size.

  python3 framework/vt/testdata/replay/record.py [name ...]

For each program NAME this writes NAME.bytes (the recorded output), NAME.tmux (tmux's screen:
the 24 lines of `capture-pane -p`, then "-- cursor ROW,COL" from tmux) and NAME.tmux-styled (the
same screen with its colours and attributes as escape sequences, `capture-pane -p -e`). Device queries in the
output (primary and secondary device attributes, status) are answered as this terminal answers
them; a cursor position query is answered with row 1, column 1, which only affects what the
program decides to send, and both screens are made from the same recorded bytes.

Needs bash, vim, less, top, htop and tmux. The recordings depend on the machine (file lists,
process tables, clocks); the tests only compare the two screens of one recording with each other.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLS, ROWS = 80, 24
DA1 = b"\x1b[?62;1;2;6;9;15;22c"
DA2 = b"\x1b[>0;276;0c"


def answer(buf, replied):
    """Replies for the device queries that appear in buf after position `replied`."""
    out = b""
    tail = buf[replied:]
    for q, r in ((b"\x1b[c", DA1), (b"\x1b[0c", DA1), (b"\x1b[>c", DA2), (b"\x1b[>0c", DA2),
                 (b"\x1b[5n", b"\x1b[0n")):
        out += r * tail.count(q)
    n = tail.count(b"\x1b[6n")
    out += b"\x1b[1;1R" * n
    return out


def run(argv, keys, settle, env_extra=None, cwd=None):
    """Runs argv in a pty of COLS x ROWS; sends each (delay, bytes) of keys; returns the output
    read until `settle` seconds after the last key. The program is then killed, so the recording
    ends with the program still on screen."""
    env = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin",
           "HOME": cwd or "/tmp", "COLUMNS": str(COLS), "LINES": str(ROWS)}
    env.update(env_extra or {})
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        if cwd:
            os.chdir(cwd)
        os.execvpe(argv[0], argv, env)
    out = b""
    replied = 0
    start = time.time()
    schedule = []
    t = 0.0
    for delay, data in keys:
        t += delay
        schedule.append((t, data))
    end = t + settle
    while True:
        now = time.time() - start
        if now >= end:
            break
        while schedule and schedule[0][0] <= now:
            os.write(fd, schedule.pop(0)[1])
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
            reply = answer(out, replied)
            replied = len(out)
            if reply:
                os.write(fd, reply)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return out


def tmux_screen(path):
    sock = f"vtreplay{os.getpid()}"
    conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    conf.write("set -g status off\nset -g history-limit 10000\n")
    conf.close()
    tmux = ["tmux", "-L", sock, "-f", conf.name]
    cmd = f"stty raw -echo; cat '{path}'; sleep 0.5; tmux -L {sock} wait-for -S done; sleep 60"
    env = dict(os.environ, TERM="xterm-256color")
    env.pop("TMUX", None)
    try:
        subprocess.run(tmux + ["new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "-s", "rec", cmd],
                       check=True, env=env)
        subprocess.run(tmux + ["wait-for", "done"], check=True, env=env, timeout=30)
        screen = subprocess.run(tmux + ["capture-pane", "-p", "-t", "rec"], check=True, env=env,
                                capture_output=True).stdout.decode("utf-8", "replace")
        styled = subprocess.run(tmux + ["capture-pane", "-p", "-e", "-t", "rec"], check=True, env=env,
                                capture_output=True).stdout
        cursor = subprocess.run(tmux + ["display", "-p", "-t", "rec", "#{cursor_y},#{cursor_x}"],
                                check=True, env=env, capture_output=True).stdout.decode().strip()
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, capture_output=True)
        os.unlink(conf.name)
    lines = screen.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = (lines + [""] * ROWS)[:ROWS]
    return "\n".join(lines) + "\n" + f"-- cursor {cursor}\n", styled


CANCEL_SCRIPT = r"""
printf 'abc\033[2 Jdef\n'
printf 'ghi\033[1$cjkl\n'
printf 'mnopq\r\033[4 @\033[2 Kr\n'
for c in '\030' '\032'; do
  printf "csi\033[1;31$c""shown "
  printf "csi-sp\033[4 $c""shown "
  printf "esc\033$c""shown "
  printf "charset\033($c""lqk\n"
  printf "osc\033]2;title$c""shown "
  printf "sos\033Xstring$c""shown "
  printf "pm\033^string$c""shown "
  printf "apc\033_string$c""shown\n"
done
printf '\033[4 qdone\n'
sleep 5
"""


def sample_files(d):
    with open(os.path.join(d, "sample.c"), "w") as f:
        f.write('#include <stdio.h>\n\n/* A small file to edit. */\nint main(void) {\n')
        for i in range(40):
            f.write(f'  printf("line %d: caf\\u00e9 \u4e2d\u6587\\n", {i});\n')
        f.write("  return 0;\n}\n")
    with open(os.path.join(d, "long.txt"), "w") as f:
        for i in range(300):
            f.write(f"{i:04d} the quick brown fox jumps over the lazy dog \u00e9\u00e8 \u4e2d\u6587 {'x' * (i % 50)}\n")


PROGRAMS = {
    "bash": lambda d: run(["bash", "--norc", "--noprofile", "-i"],
                          [(0.5, b"PS1='$ '\r"), (0.3, b"printf 'a\\tb\\n\\033[1;31mred\\033[0m plain\\n'\r"),
                           (0.3, b"seq 1 30\r"), (0.3, b"printf '\\xe4\\xb8\\xad\\xe6\\x96\\x87|caf\\xc3\\xa9|\\n'\r"),
                           (0.3, b"printf '\\033]0;bash title\\007'\r"),
                           (0.3, b"for i in $(seq 1 40); do printf '\\033[3%dm%d \\033[0m' $((i%8)) $i; done; echo\r"),
                           (0.3, b"echo helo\x7f\x7flo wrld\x1b[D\x1b[D\x1b[D\x1b[Do\r"), (0.3, b"\x1b[A\r"),
                           (0.3, b"printf '%081d\\n' 7\r"), (0.3, b"echo done\r")], 1.0, cwd=d),
    "vim": lambda d: run(["vim", "-N", "-u", "NONE", "-i", "NONE", "-c", "syntax on", "-c", "set number ruler laststatus=2",
                          "sample.c"],
                         [(1.0, b"10G"), (0.3, b"ohello world\x1b"), (0.3, b"/printf\r"), (0.3, b"n"),
                          (0.3, b":split\r"), (0.3, b"\x17jG"), (0.3, b"ddkP"), (0.3, b"20|")], 1.0, cwd=d),
    "less": lambda d: run(["less", "-R", "long.txt"],
                          [(0.8, b" "), (0.3, b" "), (0.3, b"/fox 12\r"), (0.3, b"G"), (0.3, b"50g"), (0.3, b"k")],
                          1.0, cwd=d),
    "top": lambda d: run(["top", "-d", "1"], [(0.5, b"")], 2.5, cwd=d),
    "htop": lambda d: run(["htop", "-d", "10"], [(0.5, b"")], 2.5, cwd=d, env_extra={"HTOPRC": "/dev/null"}),
    # Sequences with intermediates that no command here takes, and sequences and strings cut short
    # by CAN (0x18) and by SUB (0x1A), each followed by text that must show. A device control
    # string is left out: tmux keeps one open through CAN and SUB (this terminal ends it; the
    # parser's own tests check that).
    "cancel": lambda d: run(["sh", "-c", CANCEL_SCRIPT], [(0.5, b"")], 1.0, cwd=d),
}


def main():
    names = sys.argv[1:] or list(PROGRAMS)
    for tool in ["tmux"] + [n for n in names if n != "cancel"]:
        if shutil.which(tool) is None:
            sys.exit(f"record.py: {tool} is not installed")
    with tempfile.TemporaryDirectory() as d:
        sample_files(d)
        for name in names:
            data = PROGRAMS[name](d)
            path = os.path.join(HERE, f"{name}.bytes")
            with open(path, "wb") as f:
                f.write(data)
            text, styled = tmux_screen(path)
            with open(os.path.join(HERE, f"{name}.tmux"), "w") as f:
                f.write(text)
            with open(os.path.join(HERE, f"{name}.tmux-styled"), "wb") as f:
                f.write(styled)
            print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
