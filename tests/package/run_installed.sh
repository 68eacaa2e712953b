#!/usr/bin/env bash
# Runs inside the display and session bus check_deb.sh made for it: starts the
# installed program, waits until its QR code reads back from a screenshot,
# notes the window's class and icon, then ends the program.
# Usage: run_installed.sh <program> <output folder>
# Writes link.txt, wm_class.txt, icon.txt, screen.png and program.log there.
set -u
program=$1
out=$2

"$program" >"$out/program.log" 2>&1 &
pid=$!

# Up to 30 s: start-up and the first drawing of the page take about 1 s.
link=""
for ((attempt = 0; attempt < 60; attempt++)); do
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || break
  import -window root "$out/screen.png" 2>/dev/null || continue
  link=$(zbarimg -q --raw --nodbus "$out/screen.png" 2>/dev/null | head -n1)
  [ -n "$link" ] && break
done
printf '%s\n' "$link" >"$out/link.txt"

window=$(xdotool search --onlyvisible --name '^Sorvik$' 2>/dev/null | head -n1)
if [ -n "$window" ]; then
  xprop -id "$window" WM_CLASS >"$out/wm_class.txt" 2>&1
  # The first icon's width and height: "_NET_WM_ICON=W,H" when one is set.
  xprop -id "$window" -notype -f _NET_WM_ICON 32c '=$0,$1\n' _NET_WM_ICON >"$out/icon.txt" 2>&1
fi

kill "$pid" 2>/dev/null
for ((attempt = 0; attempt < 50; attempt++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
