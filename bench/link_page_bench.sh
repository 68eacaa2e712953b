#!/bin/sh
# Uploads through the phone page over a link like a good home Wi-Fi, in
# Chromium, Firefox and WebKit, side by side with one plain request of the
# whole file (bench/link_page_bench.js). Not part of make test; needs root.
#
# Usage: bench/link_page_bench.sh HARNESS DELAY_LINE [PROFILES] [ENGINES] [REPEATS]
# PROFILES is a comma list of clean and loss (both by default).
#
# Two network namespaces of its own, "phone" (192.168.50.2) with the browser
# and "computer" (192.168.50.1) with the harness, are joined by two TUN
# interfaces, one in each, and the delay line between them: it holds every
# packet for delay_us each way (a 2 ms round trip) and, in the loss profile,
# drops 1 % of them each way. Each interface's tbf queue holds the rate to
# about 400 Mbit/s each way. The delay line's CPU is printed beside the
# figures, to show it kept up without taking a core from the others.
set -eu

harness=$(realpath "$1")
delay_line=$(realpath "$2")
profiles=${3:-clean,loss}
engines=${4:-chromium,firefox,webkit}
repeats=${5:-3}
here=$(dirname "$(realpath "$0")")

phone_ns=sorvik-bench-phone
computer_ns=sorvik-bench-computer
phone_tun=sorvik-bph
computer_tun=sorvik-bcp
phone_address=192.168.50.2
computer_address=192.168.50.1
delay_us=1000
rate=400mbit
# A queue of about 10 ms at the rate, as a Wi-Fi access point holds.
shaper="tbf rate $rate burst 256kb latency 10ms"
ready_limit_s=10

line_pid=
line_out=
clean_up() {
    if [ -n "$line_pid" ]; then
        kill -TERM "$line_pid" 2>/dev/null || true
        wait "$line_pid" 2>/dev/null || true
        line_pid=
    fi
    ip netns del "$phone_ns" 2>/dev/null || true
    ip netns del "$computer_ns" 2>/dev/null || true
    [ -n "$line_out" ] && rm -f "$line_out"
    return 0
}
trap clean_up EXIT INT TERM

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() {
    # utime + stime, fields 14 and 15 of /proc/PID/stat (the name holds no blanks here).
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

run_profile() {
    profile=$1
    case "$profile" in
        clean) loss=0 ;;
        loss) loss=1 ;;
        *) echo "unknown profile $profile" >&2; exit 2 ;;
    esac
    ip netns add "$phone_ns"
    ip netns add "$computer_ns"
    line_out=$(mktemp)
    # A real link is not late because the computer is busy: on a loaded
    # 2-core machine the delay line, scheduled like any process, held the
    # link to 240 Mbit/s; with a real-time priority it carries 880 unshaped
    # at about a third of a core, and about a fifth at the shaped rate.
    chrt -f 10 "$delay_line" "$phone_tun" "$computer_tun" "$delay_us" "$loss" >"$line_out" &
    line_pid=$!
    waited=0
    until grep -q '^ready$' "$line_out"; do
        waited=$((waited + 1))
        if [ "$waited" -gt $((ready_limit_s * 10)) ]; then
            echo "the delay line did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    ip link set "$phone_tun" netns "$phone_ns"
    ip link set "$computer_tun" netns "$computer_ns"
    for side in "$phone_ns $phone_tun $phone_address $computer_address" \
        "$computer_ns $computer_tun $computer_address $phone_address"; do
        set -- $side
        ip -n "$1" link set lo up
        ip -n "$1" link set "$2" mtu 1500 up
        ip -n "$1" addr add "$3" peer "$4" dev "$2"
        ip netns exec "$1" tc qdisc replace dev "$2" root $shaper
    done

    ticks_before=$(cpu_ticks "$line_pid")
    started=$(date +%s.%N)
    ip netns exec "$phone_ns" env SORVIK_BENCH_HOST="$computer_address" SORVIK_BENCH_NETNS="$computer_ns" \
        SORVIK_BENCH_LABEL="$profile" SORVIK_BENCH_LINE_PID="$line_pid" SORVIK_BENCH_LINK_DEV="$phone_tun" node "$here/link_page_bench.js" "$harness" "$engines" "$repeats"
    ended=$(date +%s.%N)
    ticks_after=$(cpu_ticks "$line_pid")
    kill -TERM "$line_pid"
    wait "$line_pid" || true
    line_pid=
    echo "delay line ($profile): $(tail -1 "$line_out")"
    awk -v ticks=$((ticks_after - ticks_before)) -v hz="$ticks_per_second" -v from="$started" -v to="$ended" \
        -v profile="$profile" 'BEGIN { printf "delay line (%s): %.1f s of CPU in %.0f s, %.1f %% of one core\n",
            profile, ticks / hz, to - from, 100 * ticks / hz / (to - from) }'
    for side in "$phone_ns $phone_tun" "$computer_ns $computer_tun"; do
        set -- $side
        ip netns exec "$1" tc -s qdisc show dev "$2" 2>/dev/null | grep -m1 -o 'dropped [0-9]*' |
            sed "s/^/tbf on $2: /" || true
    done
    rm -f "$line_out"
    line_out=
    ip netns del "$phone_ns"
    ip netns del "$computer_ns"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for profile in $(echo "$profiles" | tr ',' ' '); do
    run_profile "$profile"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
