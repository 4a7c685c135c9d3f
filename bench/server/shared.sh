#!/usr/bin/env bash
# Trains of one classifier through two servers that share its folder, run by
# hand (not a test): every train waits for the classifier's lock file while
# the other server's train holds it, so the figure is what a contended lock
# costs across processes. Prints requests per second and p50/p99 latency of
# each server's clients, and their sum, for the built server and, with
# --baseline, another build measured right after it, --rounds times in turn.
#   bench/server/shared.sh [--seconds S] [--clients N] [--rounds R] [--server PATH] [--baseline PATH]
#                          [--in DIR]
# N clients per server (8). The servers run from fresh folders under DIR
# (/tmp; /dev/shm leaves the disk's flushes out of the figure) on free ports
# of 127.0.0.1 with a lock folder of their own; everything is removed at the
# end.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

seconds=5
clients=8
rounds=3
base=/tmp
server=$root/build/64/bin/quarvelserver64
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --clients) clients=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --server) server=$(readlink -f "$2"); shift ;;
    --baseline) baseline=$(readlink -f "$2"); shift ;;
    --in) base=$2; shift ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done

load=$root/build/64/bin/server_load
if [ ! -x "$load" ] || [ ! -x "$server" ]; then scripts/build --only 64; fi

work=$(mktemp -d "$base/quarvel-shared-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/requests"
"$load" requests "$work/requests"

# Starts the build at $1 in folder $2 on the shared classifier folder; sets
# port and server_pid.
start_server() {
  local program=$1 folder=$2
  mkdir -p "$folder"
  cp "$program" "$folder/quarvelserver64"
  cp -r "$(dirname "$program")/xml" "$folder/xml"
  port=$("$load" freeport)
  cat >"$folder/config.xml" <<EOF
<quarvel xmlns="http://schemas.borvane.com/quarvel/1/config/ConfigSchema">
  <port>$port</port>
  <maxInput>10000000</maxInput>
  <maxClients>16</maxClients>
  <clientQueueSize>64</clientQueueSize>
  <classifierRootPath>$work/classifiers/</classifierRootPath>
  <logLevel>error</logLevel>
  <logMemory>false</logMemory>
  <saveRequests>false</saveRequests>
</quarvel>
EOF
  (cd "$folder" && exec env QUARVEL_LOOPBACK_ONLY=1 QUARVEL_LOCK_DIR="$work/locks" ./quarvelserver64 \
    -config config.xml -quiet) &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 200); do
    if "$load" send --port "$port" --request "$work/requests/classify3.xml" >/dev/null 2>&1; then return; fi
    kill -0 "$server_pid" 2>/dev/null || { echo "a server ended at start-up" >&2; exit 1; }
    sleep 0.05
  done
  echo "a server did not answer" >&2; exit 1
}

# Both servers of the build at $1 train "train3" at once; prints their rows
# and the sum of their rates, labelled $2.
measure() {
  local program=$1 label=$2
  rm -rf "$work/classifiers" "$work/locks" "$work/a" "$work/b"
  mkdir -p "$work/classifiers"
  start_server "$program" "$work/a"; local port_a=$port pid_a=$server_pid
  start_server "$program" "$work/b"; local port_b=$port pid_b=$server_pid
  "$load" send --port "$port_a" --request "$work/requests/setup-train3.xml" | grep -q 'statusCode="2000"' || {
    echo "setting up train3 failed" >&2; exit 1; }
  "$load" load --port "$port_a" --request "$work/requests/train3.xml" --clients "$clients" --seconds "$seconds" \
    --label "$label server a" >"$work/a.txt" &
  local load_a=$!
  "$load" load --port "$port_b" --request "$work/requests/train3.xml" --clients "$clients" --seconds "$seconds" \
    --label "$label server b" >"$work/b.txt"
  wait "$load_a"
  cat "$work/a.txt" "$work/b.txt"
  awk -v label="$label" '$0 ~ /server [ab]/ { for (i = 1; i <= NF; i++) if ($i == clients) { sum += $(i + 1) } }
    END { printf "%-28s %7s %10d\n", label " both", "", sum }' clients="$clients" "$work/a.txt" "$work/b.txt"
  kill "$pid_a" "$pid_b"; wait "$pid_a" "$pid_b" || true
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
printf '%-28s %7s %10s %10s %10s %8s\n' "" clients "requests/s" "p50 us" "p99 us" failed
for round in $(seq "$rounds"); do
  measure "$server" "train3 shared"
  if [ -n "$baseline" ]; then measure "$baseline" "  baseline"; fi
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
