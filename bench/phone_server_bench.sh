#!/usr/bin/env bash
# shellcheck disable=SC2317  # run_* functions are called by name from compare
# The phone server's transfer speed, request rate, CPU time and memory,
# measured on loopback in one run side by side with reference peers:
#   - download of 1 GiB                 vs nginx (sendfile on) serving the same file
#   - upload of 1 GiB                   vs the durable raw limit (nc -l > file, then
#                                       sync --data: fdatasync of the file and its folder),
#                                       vs the raw socket-to-disk limit (nc -l > file)
#                                       and vs nginx WebDAV PUT (neither flushes)
#   - upload of 1 GiB in pieces         vs the same upload as one plain request
#     (pieces of PIECE_SIZE under a key, size and offset, one after another,
#     as the phone page sends them;
#     both through upload_client.py, compared by their median runs)
#   - 1 GiB in 8 files as one zip        vs the same 8 files as plain downloads,
#     "Download all"                      one after another (one curl for each way)
#   - 24 parallel 64 MiB downloads      vs nginx
#   - "list" with Connection: close at 1, 8 and 24 connections (wrk)
#                                       vs nginx serving the same JSON as a file
# Sorvik and its peers take turns within each repeat, in the opposite order
# every other repeat, so load from other programs and the disk's write-back of
# the previous run fall on both alike; the best run counts for speed, the
# median run for CPU time.
# The server runs as the test harness, a fresh one per scenario, so its peak
# memory (VmHWM) belongs to that scenario alone.
#
# Usage: bench/phone_server_bench.sh HARNESS
# Needs nginx with WebDAV (nginx-extras), wrk, nc (OpenBSD), curl, ss and python3.
# All traffic goes to 127.0.0.1; every process started here is stopped by its
# PID; the temporary folder is removed at the end.
set -euo pipefail

readonly MIB=1048576
readonly GIB=1073741824
readonly BIG_SIZE=$GIB
readonly MEDIUM_SIZE=$((64 * MIB))
readonly PIECE_SIZE=$((16 * MIB))  # as the phone page sends them
readonly PARALLEL_DOWNLOADS=24
readonly ZIP_FILES=8
readonly REPEATS=6  # even, so each order runs as often
readonly LIST_SECONDS=4
readonly LIST_CONNECTIONS=(1 8 24)
readonly CLIENT_SECONDS=120  # the longest any single client run may take
readonly START_SECONDS=10    # the longest a server may take to start or stop
TICKS_PER_SECOND=$(getconf CLK_TCK)
readonly TICKS_PER_SECOND
# Targets, as the lowest ratio to the peer; memory in bytes (decimal MB).
readonly DOWNLOAD_TARGET=0.9
# Sorvik answers an upload only once it is on the disk: its target is against
# the durable peer; the peers that leave the data in the page cache are shown
# for comparison.
readonly UPLOAD_TARGET=0.9
readonly PIECES_TARGET=0.95
readonly ZIP_TARGET=0.9
readonly LIST_TARGET=0.8
readonly MEMORY_TARGET=10000000

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 HARNESS (the sorvik_server_harness binary)" >&2
  exit 2
fi
harness=$(realpath "$1")
upload_client="$(dirname "$(realpath "$0")")/upload_client.py"
for tool in nginx wrk nc curl ss python3; do
  command -v "$tool" > /dev/null || { echo "$0: $tool is missing (make bench installs it)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvik-bench.XXXXXX")
cd "$work"
started=()  # PIDs of the processes started here that may still run

log() { echo "bench: $*" >&2; }
die() {
  echo "bench: FAILED: $*" >&2
  exit 1
}

cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# An interrupted run cleans up too.
trap "exit 130" INT TERM

forget_pid() {
  local pid kept=()
  for pid in "${started[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  started=("${kept[@]}")
}

# Runs the command every 50 ms until it succeeds, for at most $1 seconds.
wait_until() {
  local seconds=$1 tries
  shift
  for ((tries = seconds * 20; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

is_listening() { [ -n "$(ss -Htln "sport = :$1")" ]; }
is_gone() { ! kill -0 "$1" 2> /dev/null; }

free_port() {
  local tries port
  for ((tries = 0; tries < 100; tries++)); do
    port=$((20000 + RANDOM % 20000))
    if ! is_listening "$port"; then
      echo "$port"
      return 0
    fi
  done
  die "no free port on 127.0.0.1"
}

# Floating-point arithmetic: calc FORMAT EXPRESSION.
calc() { awk "BEGIN { printf \"$1\", ($2) }"; }
now_ns() { date +%s%N; }
# Deletes a run's saved file and waits until the file system has taken the
# deletion in, so freeing its blocks does not fall on the next run.
remove_saved() { rm -f "$1" && sync -f "$(dirname "$1")"; }
mib_per_second() { calc %.1f "$1 / $MIB / ($2)"; }

# CPU time (user + system, in clock ticks) of a process and its threads.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# The same for a process and its children (nginx: master and workers).
group_cpu_ticks() {
  local total pid
  total=$(cpu_ticks "$1")
  for pid in $(ps -o pid= --ppid "$1"); do
    total=$((total + $(cpu_ticks "$pid" 2> /dev/null || echo 0)))
  done
  echo "$total"
}
peak_rss_bytes() { awk '/^VmHWM:/ { print $2 * 1024 }' "/proc/$1/status"; }

# --- the Sorvik server (test harness) ------------------------------------

harness_pid=""
harness_input=""
link=""             # http://127.0.0.1:PORT/CODE/
harness_threads=""  # thread count when idle: main and listener

harness_ready() { [ -s "$work/harness.out" ]; }
thread_count() {
  local tasks=("/proc/$1/task/"*)
  echo "${#tasks[@]}"
}
harness_idle() { [ "$(thread_count "$harness_pid")" -le "$harness_threads" ]; }

# start_harness FOLDER OFFERED_FILE...
start_harness() {
  local folder=$1 file line
  shift
  local arguments=(--folder "$folder" --port 0)
  for file in "$@"; do arguments+=(--offer "$file"); done
  rm -f "$work/harness.in" "$work/harness.out"
  mkfifo "$work/harness.in"
  "$harness" "${arguments[@]}" < "$work/harness.in" > "$work/harness.out" 2> "$work/harness.err" &
  harness_pid=$!
  started+=("$harness_pid")
  # The harness runs until its input ends: hold the pipe open until then.
  exec {harness_input}> "$work/harness.in"
  wait_until "$START_SECONDS" harness_ready || die "the harness did not start: $(cat "$work/harness.err")"
  line=$(head -n 1 "$work/harness.out")
  [[ $line =~ ^http://[^/]+:([0-9]+)/([0-9a-f]{32})/$ ]] || die "unexpected harness line: $line"
  # Loopback only, whatever address the line names.
  link="http://127.0.0.1:${BASH_REMATCH[1]}/${BASH_REMATCH[2]}/"
  harness_threads=$(thread_count "$harness_pid")
}

stop_harness() {
  exec {harness_input}>&-
  wait_until "$START_SECONDS" is_gone "$harness_pid" || kill "$harness_pid"
  wait "$harness_pid" || die "the harness ended with status $?"
  forget_pid "$harness_pid"
}

# Waits until the last run's connection threads have ended, so the next run
# gets all 24 connection slots.
wait_harness_idle() {
  wait_until "$START_SECONDS" harness_idle || die "connection threads still running after ${START_SECONDS}s"
}

# --- nginx, the peer ------------------------------------------------------

nginx_pid=""
nginx_port=""

start_nginx() {
  local dir="$work/nginx"
  mkdir -p "$dir"/{client_body,proxy,fastcgi,uwsgi,scgi,dav,dav-temp}
  nginx_port=$(free_port)
  # Workers run as the user running the benchmark, so they can read and write
  # in its temporary folder.
  local user_line=""
  [ "$(id -u)" -ne 0 ] || user_line="user root root;"
  cat > "$dir/nginx.conf" << EOF
daemon off;
$user_line
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  types { application/json json; }
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/files;
    location /dav/ {
      root $dir;
      dav_methods PUT;
      client_max_body_size 0;
      # Beside the target folder, so a finished PUT is a rename.
      client_body_temp_path $dir/dav-temp;
    }
  }
}
EOF
  nginx -e "$dir/error.log" -p "$dir/" -c "$dir/nginx.conf" &
  nginx_pid=$!
  started+=("$nginx_pid")
  wait_until "$START_SECONDS" curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$nginx_port/list.json" ||
    die "nginx did not start: $(cat "$dir/error.log" 2> /dev/null)"
}

stop_nginx() {
  kill -QUIT "$nginx_pid"
  wait_until "$START_SECONDS" is_gone "$nginx_pid" || kill -KILL "$nginx_pid"
  wait "$nginx_pid" || true
  forget_pid "$nginx_pid"
}

# --- one measurement each ------------------------------------------------
# Each sets `figure` (MiB/s or requests/s), `ticks` (the server's CPU ticks
# counted around the run only; empty when not measured), `amount` (bytes
# moved or requests answered) and `failures` (requests that failed, for wrk).
# They run in the main shell, not in a command substitution, so a failure
# stops the whole benchmark and every process they start is known to the
# cleanup.

figure=""
ticks=""
amount=""
failures=""

# download URL SERVER_PID CPU_FUNCTION
download() {
  local url=$1 server=$2 cpu=$3 before result bytes seconds
  before=$($cpu "$server")
  result=$(curl -sf --max-time "$CLIENT_SECONDS" -o /dev/null -w '%{size_download} %{time_total}' "$url") ||
    die "download of $url failed"
  read -r bytes seconds <<< "$result"
  [ "$bytes" -eq "$BIG_SIZE" ] || die "download of $url gave $bytes bytes"
  figure=$(mib_per_second "$bytes" "$seconds")
  ticks=$(($($cpu "$server") - before))
  amount=$bytes
}

# upload URL EXPECTED_STATUS SAVED_PATH SERVER_PID CPU_FUNCTION [CURL_OPTION...]
upload() {
  local url=$1 expected=$2 saved=$3 server=$4 cpu=$5 before start end result status bytes
  shift 5
  before=$($cpu "$server")
  # The clock runs around the whole client, as for the raw peers and the
  # upload in pieces, so every upload figure is measured the same way.
  start=$(now_ns)
  # Without "Expect:", curl waits for a 100 Continue; both servers send one,
  # but the figure should not depend on it.
  result=$(curl -s --max-time "$CLIENT_SECONDS" -o /dev/null -H 'Expect:' -T "$work/files/big.bin" "$@" \
    -w '%{http_code} %{size_upload}' "$url") || die "upload to $url failed"
  end=$(now_ns)
  read -r status bytes <<< "$result"
  [ "$status" = "$expected" ] || die "upload to $url answered $status"
  [ "$(stat -c %s "$saved")" -eq "$BIG_SIZE" ] || die "upload to $url saved a wrong size"
  remove_saved "$saved"
  figure=$(mib_per_second "$bytes" "($end - $start) / 1e9")
  ticks=$(($($cpu "$server") - before))
  amount=$bytes
}

# upload_through_client NAME [PIECE_BYTES]: the big file sent by
# upload_client.py, as one plain request or in pieces under one new key, one
# request after another as the phone page sends them.
upload_through_client() {
  local name=$1 piece=${2:-} before seconds saved="$work/received/$1"
  before=$(cpu_ticks "$harness_pid")
  # shellcheck disable=SC2086  # no piece size is no argument
  seconds=$(timeout "$CLIENT_SECONDS" python3 "$upload_client" "$link" "$work/files/big.bin" "$name" $piece) ||
    die "the upload of $name through the client failed"
  [ "$(stat -c %s "$saved")" -eq "$BIG_SIZE" ] || die "the upload of $name saved a wrong size"
  remove_saved "$saved"
  figure=$(mib_per_second "$BIG_SIZE" "$seconds")
  ticks=$(($(cpu_ticks "$harness_pid") - before))
  amount=$BIG_SIZE
}

# The raw limit: one nc sends the file, another writes it to disk. With
# "durable", the file's data and its folder are flushed before the clock stops.
upload_raw() {
  local durable=${1:-} port saved="$work/received/raw.bin" receiver start end
  port=$(free_port)
  nc -l 127.0.0.1 "$port" < /dev/null > "$saved" &
  receiver=$!
  started+=("$receiver")
  wait_until "$START_SECONDS" is_listening "$port" || die "nc did not listen"
  start=$(now_ns)
  timeout "$CLIENT_SECONDS" nc -N 127.0.0.1 "$port" < "$work/files/big.bin" || die "nc could not send"
  wait_until "$CLIENT_SECONDS" is_gone "$receiver" || die "nc did not finish receiving"
  [ -z "$durable" ] || sync --data "$saved" "$work/received" || die "sync failed"
  end=$(now_ns)
  wait "$receiver" || true
  forget_pid "$receiver"
  [ "$(stat -c %s "$saved")" -eq "$BIG_SIZE" ] || die "nc saved a wrong size"
  remove_saved "$saved"
  figure=$(mib_per_second "$BIG_SIZE" "($end - $start) / 1e9")
  ticks=""
  amount=$BIG_SIZE
}

# download_in_turn MINIMUM_BYTES URL...: one curl fetches the addresses one
# after another; the figure is the 1 GiB of file content over the whole time.
download_in_turn() {
  local minimum=$1 url before start end result count bytes=0 arguments=()
  shift
  for url in "$@"; do arguments+=(-o /dev/null "$url"); done
  before=$(cpu_ticks "$harness_pid")
  start=$(now_ns)
  result=$(curl -sf --max-time "$CLIENT_SECONDS" -w '%{size_download}\n' "${arguments[@]}") ||
    die "download of $* failed"
  end=$(now_ns)
  for count in $result; do bytes=$((bytes + count)); done
  ((bytes >= minimum)) || die "download of $* gave $bytes bytes"
  figure=$(mib_per_second "$BIG_SIZE" "($end - $start) / 1e9")
  ticks=$(($(cpu_ticks "$harness_pid") - before))
  amount=$bytes
}

# PARALLEL_DOWNLOADS clients fetch the 64 MiB file at once; the figure is
# their combined speed from the first start to the last end.
download_parallel() {
  local url=$1 server=$2 cpu=$3 before start end index client clients=()
  before=$($cpu "$server")
  start=$(now_ns)
  for ((index = 0; index < PARALLEL_DOWNLOADS; index++)); do
    curl -s --max-time "$CLIENT_SECONDS" -o /dev/null -w '%{size_download}' "$url" > "$work/parallel.$index" &
    clients+=($!)
    started+=($!)
  done
  for index in "${!clients[@]}"; do
    client=${clients[$index]}
    wait "$client" || die "parallel download $index of $url failed"
    forget_pid "$client"
  done
  end=$(now_ns)
  for ((index = 0; index < PARALLEL_DOWNLOADS; index++)); do
    [ "$(cat "$work/parallel.$index")" -eq "$MEDIUM_SIZE" ] || die "parallel download $index of $url was short"
  done
  amount=$((PARALLEL_DOWNLOADS * MEDIUM_SIZE))
  figure=$(mib_per_second "$amount" "($end - $start) / 1e9")
  ticks=$(($($cpu "$server") - before))
}

# list_rate URL CONNECTIONS SERVER_PID CPU_FUNCTION. Socket errors and
# answers other than 200 count as failures; wrk leaves them out of its rate.
list_rate() {
  local url=$1 connections=$2 server=$3 cpu=$4 threads=2 before output
  ((connections > 1)) || threads=1
  before=$($cpu "$server")
  output=$(timeout "$CLIENT_SECONDS" wrk -t "$threads" -c "$connections" -d "${LIST_SECONDS}s" \
    -H 'Connection: close' "$url") || die "wrk on $url failed"
  ticks=$(($($cpu "$server") - before))
  figure=$(awk '/^Requests\/sec:/ { print $2 }' <<< "$output")
  amount=$(awk '/ requests in / { print $1 }' <<< "$output")
  failures=$(awk '/Socket errors:/ { gsub(/,/, ""); total += $4 + $6 + $8 + $10 }
                  /Non-2xx/ { total += $5 }
                  END { print total + 0 }' <<< "$output")
  if [ -z "$figure" ] || [ -z "$amount" ]; then die "unreadable wrk output: $output"; fi
}

# --- results --------------------------------------------------------------

rows=()     # one "|"-separated line per table row
missed=()   # targets not met
met=0

better() { calc %d "$1 > $2"; }

# add_row SCENARIO UNIT SORVIK PEER TARGET_RATIO SORVIK_CPU PEER_CPU RSS_BYTES [RSS_TARGET]
add_row() {
  local scenario=$1 unit=$2 sorvik=$3 peer=$4 target=$5 sorvik_cpu=$6 peer_cpu=$7 rss=$8 rss_target=${9:-}
  local ratio target_text="-" rss_text
  ratio=$(calc %.2f "$sorvik / $peer")
  rss_text="$(calc %.1f "$rss / 1e6") MB"
  if [ -n "$target" ]; then
    target_text=">= $target"
    if [ "$(better "$ratio + 0.0001" "$target")" -eq 1 ]; then
      met=$((met + 1))
      target_text+=" ok"
    else
      target_text+=" MISSED"
      missed+=("$scenario ($ratio < $target)")
    fi
  fi
  if [ -n "$rss_target" ]; then
    target_text="RSS < $(calc %.0f "$rss_target / 1e6") MB"
    if ((rss < rss_target)); then
      met=$((met + 1))
      target_text+=" ok"
    else
      target_text+=" MISSED"
      missed+=("$scenario memory ($rss_text)")
    fi
  fi
  rows+=("$scenario|$sorvik $unit|$peer $unit|$ratio|$target_text|$sorvik_cpu|$peer_cpu|$rss_text")
}

print_row() { printf '%-40s %14s %14s %6s %-16s %14s %14s %9s\n' "$@"; }
print_table() {
  local row cells
  print_row "scenario" "Sorvik" "peer" "ratio" "target" "Sorvik CPU" "peer CPU" "peak RSS"
  for row in "${rows[@]}"; do
    IFS='|' read -r -a cells <<< "$row"
    print_row "${cells[@]}"
  done
}

# The median of numbers given as words.
median() { printf '%s\n' "$@" | sort -g | awk '{ value[NR] = $1 } END { print value[int((NR + 1) / 2)] }'; }
# A run's CPU cost (ticks per byte or per request, median of the runs) in
# CPU seconds per GiB moved or microseconds per request; "-" when unmeasured.
cpu_per_gib() { if [ -z "$1" ]; then echo "-"; else calc "%.2f s/GiB" "$1 * $GIB / $TICKS_PER_SECOND"; fi; }
cpu_per_request() { if [ -z "$1" ]; then echo "-"; else calc "%.0f us/req" "$1 * 1e6 / $TICKS_PER_SECOND"; fi; }

# --- the scenarios ----------------------------------------------------------

mkdir -p "$work/files" "$work/received"
log "making a 1 GiB and a 64 MiB file in $work"
head -c "$BIG_SIZE" /dev/urandom > "$work/files/big.bin"
head -c "$MEDIUM_SIZE" "$work/files/big.bin" > "$work/files/medium.bin"
# Every server reads from a warm page cache alike, and no run shares the
# disk with the write-back of these files.
cat "$work/files/big.bin" "$work/files/medium.bin" > /dev/null
sync -f "$work/files"
offered=("$work/files/big.bin" "$work/files/medium.bin")

# nginx serves the very bytes of Sorvik's file list.
start_harness "$work/received" "${offered[@]}"
curl -sf --max-time 10 -o "$work/files/list.json" "${link}list" || die "cannot read the file list"
stop_harness
start_nginx
nginx_url="http://127.0.0.1:$nginx_port"
log "nginx $(nginx -v 2>&1 | sed 's/.*nginx\///') on port $nginx_port; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# compare NAME...: runs run_NAME for each name in turn (backwards in every
# second repeat), REPEATS times. Keeps the best and the median figure in
# best[NAME] and median_figure[NAME], the median CPU cost of a run (ticks per
# byte or request) in cost[NAME] and the summed amounts and failures.
declare -A best median_figure cost total_amount total_failures
compare() {
  local name repeat index
  local -A costs=() figures=()
  for name in "$@"; do
    best[$name]=0
    costs[$name]=""
    figures[$name]=""
    total_amount[$name]=0
    total_failures[$name]=0
  done
  local forward=("$@") backward=() turns=()
  for ((index = $# - 1; index >= 0; index--)); do backward+=("${forward[index]}"); done
  for ((repeat = 1; repeat <= REPEATS; repeat++)); do
    turns=("${forward[@]}")
    ((repeat % 2 == 1)) || turns=("${backward[@]}")
    for name in "${turns[@]}"; do
      failures=0
      "run_$name"
      log "  $name, run $repeat: $figure"
      [ "$(better "$figure" "${best[$name]}")" -eq 0 ] || best[$name]=$figure
      figures[$name]+=" $figure"
      [ -z "$ticks" ] || costs[$name]+=" $(calc %.6e "$ticks / $amount")"
      total_amount[$name]=$((total_amount[$name] + amount))
      total_failures[$name]=$((total_failures[$name] + failures))
      case $name in sorvik | pieces | plain | archive | files) wait_harness_idle ;; esac
    done
  done
  for name in "$@"; do
    cost[$name]=""
    # Word splitting of the lists is wanted here.
    # shellcheck disable=SC2086
    [ -z "${costs[$name]}" ] || cost[$name]=$(median ${costs[$name]})
    # shellcheck disable=SC2086
    median_figure[$name]=$(median ${figures[$name]})
  done
}

log "download of 1 GiB"
start_harness "$work/received" "${offered[@]}"
run_sorvik() { download "${link}file/1" "$harness_pid" cpu_ticks; }
run_nginx() { download "$nginx_url/big.bin" "$nginx_pid" group_cpu_ticks; }
compare sorvik nginx
add_row "download 1 GiB vs nginx" MiB/s "${best[sorvik]}" "${best[nginx]}" "$DOWNLOAD_TARGET" \
  "$(cpu_per_gib "${cost[sorvik]}")" "$(cpu_per_gib "${cost[nginx]}")" "$(peak_rss_bytes "$harness_pid")"
stop_harness

log "upload of 1 GiB"
start_harness "$work/received"
run_sorvik() {
  upload "${link}upload?name=upload.bin" 200 "$work/received/upload.bin" "$harness_pid" cpu_ticks -X POST
}
run_nginx() { upload "$nginx_url/dav/upload.bin" 201 "$work/nginx/dav/upload.bin" "$nginx_pid" group_cpu_ticks; }
run_raw() { upload_raw; }
run_durable() { upload_raw durable; }
compare sorvik durable nginx raw
sorvik_cpu=$(cpu_per_gib "${cost[sorvik]}")
sorvik_rss=$(peak_rss_bytes "$harness_pid")
add_row "upload 1 GiB vs nc + fdatasync (durable)" MiB/s "${best[sorvik]}" "${best[durable]}" "$UPLOAD_TARGET" \
  "$sorvik_cpu" "-" "$sorvik_rss"
add_row "upload 1 GiB vs raw socket to disk (nc)" MiB/s "${best[sorvik]}" "${best[raw]}" "" "$sorvik_cpu" "-" "$sorvik_rss"
add_row "upload 1 GiB vs nginx WebDAV PUT" MiB/s "${best[sorvik]}" "${best[nginx]}" "" "$sorvik_cpu" \
  "$(cpu_per_gib "${cost[nginx]}")" "$sorvik_rss"
stop_harness

log "upload of 1 GiB in $((PIECE_SIZE / MIB)) MiB pieces"
# Both ways go through one small client and the same disk: the median of the
# runs is compared, as the best run of either is mostly the disk's luck.
start_harness "$work/received"
run_plain() { upload_through_client plain.bin; }
run_pieces() { upload_through_client pieces.bin "$PIECE_SIZE"; }
compare pieces plain
add_row "1 GiB in $((PIECE_SIZE / MIB)) MiB pieces vs plain (median)" MiB/s "${median_figure[pieces]}" "${median_figure[plain]}" \
  "$PIECES_TARGET" "$(cpu_per_gib "${cost[pieces]}")" "$(cpu_per_gib "${cost[plain]}")" "$(peak_rss_bytes "$harness_pid")"
pieces_note="upload in pieces, best runs: $(calc %.2f "${best[pieces]} / ${best[plain]}") (${best[pieces]} vs ${best[plain]} MiB/s);\
 server CPU in pieces against plain: $(calc %.2f "${cost[pieces]} / ${cost[plain]}")"
stop_harness

log "1 GiB in $ZIP_FILES files: one zip archive and $ZIP_FILES plain downloads"
zip_parts=()
for ((index = 0; index < ZIP_FILES; index++)); do
  part="$work/files/part-$index.bin"
  dd if="$work/files/big.bin" of="$part" bs="$MIB" skip=$((index * BIG_SIZE / ZIP_FILES / MIB)) \
    count=$((BIG_SIZE / ZIP_FILES / MIB)) status=none
  zip_parts+=("$part")
done
cat "${zip_parts[@]}" > /dev/null
sync -f "$work/files"
start_harness "$work/received" "${zip_parts[@]}"
part_urls=()
for ((index = 1; index <= ZIP_FILES; index++)); do part_urls+=("${link}file/$index"); done
# The archive is the files' bytes and its records: more than 1 GiB.
run_archive() { download_in_turn $((BIG_SIZE + 1)) "${link}zip"; }
run_files() { download_in_turn "$BIG_SIZE" "${part_urls[@]}"; }
compare archive files
add_row "1 GiB in $ZIP_FILES files: zip vs plain downloads" MiB/s "${best[archive]}" "${best[files]}" "$ZIP_TARGET" \
  "$(cpu_per_gib "${cost[archive]}")" "$(cpu_per_gib "${cost[files]}")" "$(peak_rss_bytes "$harness_pid")"
stop_harness
rm -f "${zip_parts[@]}"

log "$PARALLEL_DOWNLOADS parallel downloads of 64 MiB"
start_harness "$work/received" "${offered[@]}"
run_sorvik() { download_parallel "${link}file/2" "$harness_pid" cpu_ticks; }
run_nginx() { download_parallel "$nginx_url/medium.bin" "$nginx_pid" group_cpu_ticks; }
compare sorvik nginx
add_row "$PARALLEL_DOWNLOADS x 64 MiB parallel downloads vs nginx" MiB/s "${best[sorvik]}" "${best[nginx]}" "" \
  "$(cpu_per_gib "${cost[sorvik]}")" "$(cpu_per_gib "${cost[nginx]}")" "$(peak_rss_bytes "$harness_pid")" \
  "$MEMORY_TARGET"
stop_harness

list_notes=()
for connections in "${LIST_CONNECTIONS[@]}"; do
  log "list with Connection: close at $connections connection(s), ${LIST_SECONDS}s a run"
  start_harness "$work/received" "${offered[@]}"
  run_sorvik() { list_rate "${link}list" "$connections" "$harness_pid" cpu_ticks; }
  run_nginx() { list_rate "$nginx_url/list.json" "$connections" "$nginx_pid" group_cpu_ticks; }
  compare sorvik nginx
  target=""
  ((connections == 1)) || target=$LIST_TARGET
  add_row "list at $connections connection(s) vs nginx (wrk)" req/s "${best[sorvik]}" "${best[nginx]}" "$target" \
    "$(cpu_per_request "${cost[sorvik]}")" "$(cpu_per_request "${cost[nginx]}")" "$(peak_rss_bytes "$harness_pid")"
  list_notes+=("list at $connections connection(s): failed requests (socket error or not 200): Sorvik \
${total_failures[sorvik]} of ${total_amount[sorvik]}, nginx ${total_failures[nginx]} of ${total_amount[nginx]}")
  stop_harness
done

stop_nginx

echo
echo "Phone server benchmark on 127.0.0.1 ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
print_table
echo "  $pieces_note"
for note in "${list_notes[@]}"; do echo "  $note"; done
echo "Figures: the best of $REPEATS runs, Sorvik and its peers taking turns in both orders. CPU: user + system time of the server"
echo "(nginx: master and workers), the median of the runs. Peak RSS: the harness's VmHWM, a fresh one per scenario."
total=$((met + ${#missed[@]}))
if ((${#missed[@]} == 0)); then
  echo "Summary: all $total targets met."
else
  missed_text=$(printf '; %s' "${missed[@]}")
  echo "Summary: $met of $total targets met; missed: ${missed_text#; }."
fi
