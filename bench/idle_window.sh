#!/bin/bash
# The idle window against a bare WebKitGTK window, both started at once in one run:
#  - when each becomes useful: the bare window's first paint, Sorvik's QR code readable by zbarimg;
#  - CPU seconds each process tree spends over SECONDS idle, per process, with the load beside them.
# The machine may be shared and loaded: compare the two windows of one run, not runs with each other.
# Sorvik runs inside a private network namespace with 192.168.50.2/24, so it has a link and draws its code;
# the veth's other end sits in a second, empty namespace and nothing leaves the machine.
# usage, from the project root: bench/idle_window.sh [path to sorvik] [seconds] [runs]   (defaults build/sorvik, 60, 3)
# Each run starts both windows afresh; the summary gives the median and range of the runs' figures.
# WEBKIT_FLOOR_SOURCE names the bare window's source (default ../shared/bench/webkit_floor.c).
# Needs root, iproute2, Xvfb, ImageMagick, zbar-tools and the GTK/WebKitGTK development packages.
# Stops only the processes it started and deletes only the namespaces it made.
set -u
program=$(realpath "${1:-build/sorvik}")
seconds=${2:-60}
runs=${3:-3}

# The median and range of numbers, one a line: "median M (range LOW to HIGH, N runs)".
summarise() {
  sort -g | awk '{ value[NR] = $1 }
    END { if (NR == 0) { print "none"; exit }
          median = NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2
          printf "median %.2f (range %.2f to %.2f, %d runs)\n", median, value[1], value[NR], NR }'
}

# The outer call runs the measurement `runs` times, one after the other, and sums them up.
if [ -z "${SORVIK_IDLE_ONE_RUN:-}" ]; then
  outputs=$(mktemp -d -t sorvik-idle-runs.XXXXXX)
  for run in $(seq 1 "$runs"); do
    echo "== run $run of $runs"
    SORVIK_IDLE_ONE_RUN=1 "$0" "$program" "$seconds" | tee "$outputs/$run"
  done
  echo "== summary of $runs runs, $seconds s idle each"
  echo "CPU ratio (Sorvik / bare):           $(cat "$outputs"/* | awk '/^ratio CPU/ { print $NF }' | summarise)"
  echo "bare window CPU, ms:                 $(cat "$outputs"/* | awk '/^bare WebKitGTK window total/ { print $5 }' | summarise)"
  echo "Sorvik window CPU, ms:               $(cat "$outputs"/* | awk '/^Sorvik window total/ { print $4 }' | summarise)"
  echo "QR code after bare first paint, s:   $(cat "$outputs"/* | awk '/^QR code after/ { print $(NF - 1) }' | summarise)"
  echo "Sorvik first paint after bare, s:    $(cat "$outputs"/* | awk '/^Sorvik first paint after/ { print $(NF - 1) }' | summarise)"
  rm -rf "$outputs"
  exit 0
fi
floor_source=${WEBKIT_FLOOR_SOURCE:-../shared/bench/webkit_floor.c}
ticks_per_second=$(getconf CLK_TCK)
work=$(mktemp -d -t sorvik-idle.XXXXXX)
lan=sv-idle-$$
gateway=sv-idlegw-$$
started=()

cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$lan" 2>/dev/null
  ip netns del "$gateway" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 "$floor_source" -o "$work/floor" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) || exit 1

ip netns add "$lan" && ip netns add "$gateway" || exit 1
ip link add "svil$$" type veth peer name "svig$$"
ip link set "svil$$" netns "$lan"
ip link set "svig$$" netns "$gateway"
ip -n "$lan" link set lo up
ip -n "$lan" addr add 192.168.50.2/24 dev "svil$$"
ip -n "$lan" link set "svil$$" up
ip -n "$gateway" link set "svig$$" up
ip -n "$lan" route add default via 192.168.50.1 dev "svil$$"

# One Xvfb per window, so each screenshot shows one window only. Sets display_NAME.
start_display() {
  local fifo=$work/display-$1 number
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  started+=($!)
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  printf -v "display_$1" ':%s' "$number"
}
start_display bare
start_display own
bare_display=$display_bare
own_display=$display_own

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }

# Writes the time a window first shows its page: many colours on a screen that was one or two.
watch_paint() {
  local display=$1 name=$2
  local shot=$work/$name-paint.png
  for _ in $(seq 1 400); do
    if import -display "$display" -window root "$shot" 2>/dev/null &&
       [ "$(convert "$shot" -format %k info: 2>/dev/null)" -gt 8 ]; then
      now >"$work/$name-paint"
      return
    fi
    sleep 0.02
  done
}
# Writes the time Sorvik's QR code first decodes, and the text it holds.
watch_own_code() {
  local shot=$work/own.png
  for _ in $(seq 1 400); do
    if import -display "$own_display" -window root "$shot" 2>/dev/null &&
       zbarimg -q --raw --nodbus "$shot" >"$work/own-code-text" 2>/dev/null; then
      now >"$work/own-code"
      return
    fi
    sleep 0.02
  done
}

home=$work/home
mkdir -p "$home/.config" "$home/dl"
common_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DOWNLOAD_DIR="$home/dl" GSETTINGS_BACKEND=memory)

start=$(now)
env DISPLAY="$bare_display" "${common_env[@]}" "$work/floor" & bare_pid=$!
started+=($bare_pid)
ip netns exec "$lan" env DISPLAY="$own_display" "${common_env[@]}" "$program" & own_pid=$!
started+=($own_pid)
watch_paint "$bare_display" bare & bare_watch=$!
watch_paint "$own_display" own & own_paint_watch=$!
watch_own_code & own_watch=$!
wait $bare_watch $own_paint_watch $own_watch

# The process and two levels of children (the web engine's processes).
tree() {
  local root=$1 children
  children=$(pgrep -P "$root" | tr '\n' ' ')
  echo "$root $children $(for child in $children; do pgrep -P "$child"; done | tr '\n' ' ')"
}
# "pid name ticks nanoseconds" per process. Ticks (utime + stime) count threads that have ended too but
# come in 1/CLK_TCK s steps, too coarse for an idle minute; the scheduler's nanoseconds on the CPU,
# summed over the threads alive at that moment, are exact.
ticks() {
  for pid in $1; do
    [ -r "/proc/$pid/stat" ] || continue
    # The name may hold spaces: count utime and stime (fields 14 and 15 of 52) from the end.
    echo "$pid $(tr ' ' _ <"/proc/$pid/comm") $(awk '{ print $(NF - 38) + $(NF - 37) }' "/proc/$pid/stat")" \
      "$(cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }')"
  done
}

sleep 5
bare_tree=$(tree $bare_pid)
own_tree=$(tree $own_pid)
ticks "$bare_tree" >"$work/bare-0"
ticks "$own_tree" >"$work/own-0"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
sleep "$seconds"
ticks "$bare_tree" >"$work/bare-1"
ticks "$own_tree" >"$work/own-1"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Prints each process's CPU time over the run, then "TOTAL nanoseconds" as the last line.
report() {
  join <(sort "$work/$1-0") <(sort "$work/$1-1") |
    awk -v hz="$ticks_per_second" -v label="$2" '
      { spent = $6 - $3; exact = $7 - $4; total += spent; total_exact += exact
        printf "  %-22s pid %-7s %7.1f ms on the CPU (%.2f s in ticks)\n", $2, $1, exact / 1e6, spent / hz }
      END { printf "%s total %.1f ms on the CPU (%.2f s in ticks)\n", label, total_exact / 1e6, total / hz
            print "TOTAL " total_exact }'
}
echo "load before: $load_before   after: $load_after   ($(nproc) cores)"
echo "idle for $seconds s:"
bare_report=$(report bare "bare WebKitGTK window")
own_report=$(report own "Sorvik window")
grep -v '^TOTAL' <<<"$bare_report"
grep -v '^TOTAL' <<<"$own_report"
bare_total=$(awk '/^TOTAL/{print $2}' <<<"$bare_report")
own_total=$(awk '/^TOTAL/{print $2}' <<<"$own_report")
if [ "${bare_total:-0}" -gt 0 ]; then
  echo "ratio CPU (Sorvik / bare): $(echo "scale=2; $own_total / $bare_total" | bc)"
fi
if [ -s "$work/bare-paint" ] && [ -s "$work/own-code" ]; then
  echo "bare window first paint: $(echo "$(cat "$work/bare-paint") - $start" | bc) s after start"
  [ -s "$work/own-paint" ] && echo "Sorvik window first paint: $(echo "$(cat "$work/own-paint") - $start" | bc) s after start"
  [ -s "$work/own-paint" ] &&
    echo "Sorvik first paint after the bare window's: $(echo "$(cat "$work/own-paint") - $(cat "$work/bare-paint")" | bc) s"
  echo "Sorvik QR code readable: $(echo "$(cat "$work/own-code") - $start" | bc) s after start ($(cat "$work/own-code-text"))"
  echo "QR code after the bare window's first paint: $(echo "$(cat "$work/own-code") - $(cat "$work/bare-paint")" | bc) s"
else
  echo "first paint or QR code not seen within the watch's bound" >&2
fi
