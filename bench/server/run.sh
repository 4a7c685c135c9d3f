#!/usr/bin/env bash
# The server benchmark, run by hand (not a test): requests per second and p50/p99
# latency of the built server beside the null server (the same connection
# pattern answering fixed bytes), for 1, 8, 16 and 64 clients, on classify of a
# 2.5 KB text against a 3-class and a 20-class classifier, classifyKeywords and
# train, at log level error and log; and for 1 and 8 clients (--answer-clients)
# on answers of 2 and 12 MB (classifications of the 20-class classifier). Then
# the resident memory of bursts of large requests (many calls, elements of 250
# attributes, a text of distinct words) and of large answers, the resident
# memory of a classifier of 1,000,000 features against its file size, and the
# server under a memory limit that holds two such classifiers while clients
# ask four in turn. With --shared DIR, before the memory: trains of one
# classifier from 8 clients of each of two servers that share its folder, made
# under DIR (/tmp; /dev/shm leaves the disk's flushes out), so that every train
# waits for the lock file while the other server's train holds it.
#   bench/server/run.sh [--seconds S] [--clients LIST] [--answer-clients LIST] [--server PATH]
#                       [--baseline PATH [--rounds N]] [--skip-memory | --only-memory]
#                       [--shared DIR | --only-shared DIR] [--scenarios LIST] [--levels LIST]
# --scenarios narrows the rates to some of classify3, classify20, keywords3,
# train3, answer2mb and answer12mb; --levels to some of error and log.
# The server runs from a fresh folder with its own configuration on a free port
# of 127.0.0.1; everything it writes is removed at the end. --baseline runs
# another build of the server (with the xml/ folder beside it) the same way,
# and measures it right after this one in every scenario. With --rounds N
# (and --baseline) each scenario is measured N times, the builds taking
# turns to start and to go first, each round with both servers started
# afresh; the means are printed with their ratio and the median of the
# rounds' ratios: the way to tell differences of a few percent from the
# machine's drift.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

seconds=5
clients=1,8,16,64
answerClients=1,8
server=$root/build/64/bin/quarvelserver64
baseline=""
rounds=1
memory=1
rates=1
shared=""
scenarios=classify3,classify20,keywords3,train3,answer2mb,answer12mb
levels=error,log
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --clients) clients=$2; shift ;;
    --answer-clients) answerClients=$2; shift ;;
    --server) server=$(readlink -f "$2"); shift ;;
    --baseline) baseline=$(readlink -f "$2"); shift ;;
    --rounds) rounds=$2; shift ;;
    --skip-memory) memory="" ;;
    --only-memory) rates="" ;;
    --shared) shared=$2; shift ;;
    --only-shared) shared=$2; rates=""; memory=""; shift ;;
    --scenarios) scenarios=$2; shift ;;
    --levels) levels=$2; shift ;;
    *) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done

load=$root/build/64/bin/server_load
if [ ! -x "$load" ] || [ ! -x "$server" ]; then scripts/build --only 64; fi

work=$(mktemp -d /tmp/quarvel-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server takes its folders from its executable's folder.
mkdir -p "$work/server" "$work/requests"
cp "$server" "$work/server/quarvelserver64"
cp -r "$(dirname "$server")/xml" "$work/server/xml"
if [ -n "$baseline" ]; then
  mkdir -p "$work/baseline"
  cp "$baseline" "$work/baseline/quarvelserver64"
  cp -r "$(dirname "$baseline")/xml" "$work/baseline/xml"
fi
"$load" requests "$work/requests"

port=""
folder=$work/server
classifiers=./classifiers/
start_server() {  # level [environment...]; the server in $folder, its classifiers in $classifiers
  local level=$1; shift
  port=$("$load" freeport)
  cat >"$folder/config.xml" <<EOF
<quarvel xmlns="http://schemas.borvane.com/quarvel/1/config/ConfigSchema">
  <port>$port</port>
  <maxInput>10000000</maxInput>
  <maxClients>16</maxClients>
  <clientQueueSize>64</clientQueueSize>
  <classifierRootPath>$classifiers</classifierRootPath>
  <logLevel>$level</logLevel>
  <logMemory>false</logMemory>
  <saveRequests>false</saveRequests>
</quarvel>
EOF
  (cd "$folder" && exec env QUARVEL_LOOPBACK_ONLY=1 "$@" ./quarvelserver64 -config config.xml -quiet) &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 200); do
    if "$load" send --port "$port" --request "$work/requests/classify3.xml" >/dev/null 2>&1; then return; fi
    kill -0 "$server_pid" 2>/dev/null || { echo "the server ended at start-up" >&2; cat "$folder/logs/log.txt" >&2; exit 1; }
    sleep 0.05
  done
  echo "the server did not answer" >&2; exit 1
}
stop_server() {
  kill "$server_pid"; wait "$server_pid" || true
}

null_pid=""
start_null() {  # answer file
  rm -f "$work/null.port"
  "$load" null --port-file "$work/null.port" --answer "$1" --slots 16 &
  null_pid=$!
  pids+=("$null_pid")
  for _ in $(seq 200); do [ -s "$work/null.port" ] && return; sleep 0.05; done
  echo "the null server did not start" >&2; exit 1
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
setup() {
  for setup in bench3 bench20 train3; do
    "$load" send --port "$port" --request "$work/requests/setup-$setup.xml" | grep -q 'statusCode="2000"' || {
      echo "setting up $setup failed" >&2; exit 1; }
  done
}

# Both builds on one scenario, $rounds times, taking turns to start and to go
# first: the mean rate and latencies of each, the ratio of the mean rates and
# the median of the rounds' ratios. Every round starts both servers afresh,
# and they load their classifiers from file: where a process's classifiers
# come to lie in memory moves its rate by several percent, so one pair of
# processes measured again and again would compare two layouts rather than
# two builds.
compare() {  # scenario clients label level
  local round order who port answer rows=$work/rounds.txt server_run baseline_run
  : >"$rows"
  for round in $(seq "$rounds"); do
    order="server baseline"; [ $((round % 2)) = 0 ] && order="baseline server"
    for who in $order; do
      folder=$work/$who; start_server "$4"
      if [ "$who" = server ]; then server_port=$port server_run=$server_pid; else baseline_port=$port baseline_run=$server_pid; fi
    done
    for who in $order; do
      # The null server answers what this build answered.
      port=$server_port answer=(--answer-out "$work/$1.answer")
      [ "$who" = baseline ] && port=$baseline_port answer=()
      "$load" load --port "$port" --request "$work/requests/$1.xml" --clients "$2" --seconds "$seconds" \
        "${answer[@]}" --label "$who" | grep -v requests/s | sed "s/^/$round /" >>"$rows"
    done
    server_pid=$server_run; stop_server
    server_pid=$baseline_run; stop_server
  done
  folder=$work/server
  awk -v label="$3" -v rounds="$rounds" '
    {
      if (!($3 in seen)) order[++counts] = $3
      seen[$3] = 1
      rate[$2, $3] += $4; p50[$2, $3] += $5; p99[$2, $3] += $6; failed[$2, $3] += $7
      each[$1, $2, $3] = $4
    }
    END {
      for (i = 1; i <= counts; i++) {
        c = order[i]
        printf "%-28s %7s %10.0f %10.0f %10.0f %8d\n", label " (mean of " rounds ")", c, rate["server", c] / rounds,
          p50["server", c] / rounds, p99["server", c] / rounds, failed["server", c]
        printf "%-28s %7s %10.0f %10.0f %10.0f %8d\n", "  baseline", c, rate["baseline", c] / rounds,
          p50["baseline", c] / rounds, p99["baseline", c] / rounds, failed["baseline", c]
        for (r = 1; r <= rounds; r++) ratio[r] = each[r, "server", c] / each[r, "baseline", c]
        for (r = 2; r <= rounds; r++)
          for (k = r; k > 1 && ratio[k - 1] > ratio[k]; k--) { t = ratio[k]; ratio[k] = ratio[k - 1]; ratio[k - 1] = t }
        median = rounds % 2 ? ratio[(rounds + 1) / 2] : (ratio[rounds / 2] + ratio[rounds / 2 + 1]) / 2
        printf "%-28s %7s %10.3f %10s %10.3f\n", "  ratio to the baseline", c, rate["server", c] / rate["baseline", c],
          "median", median
      }
    }' "$rows"
}

for level in ${rates:+${levels//,/ }}; do
  printf '%-28s %7s %10s %10s %10s %8s\n' "" clients "requests/s" "p50 us" "p99 us" failed
  folder=$work/server
  start_server "$level"
  setup
  server_port=$port server_main=$server_pid
  if [ -n "$baseline" ]; then
    folder=$work/baseline
    start_server "$level"
    setup
    baseline_port=$port baseline_main=$server_pid
  fi
  # Taking turns, every round runs servers of its own on the classifiers set
  # up here.
  turns=""
  if [ -n "$baseline" ] && [ "$rounds" -gt 1 ]; then
    turns=1
    server_pid=$server_main; stop_server
    server_pid=$baseline_main; stop_server
  fi
  for scenario in ${scenarios//,/ }; do
    counts=$clients
    case "$scenario" in answer*) counts=$answerClients ;; esac
    if [ -n "$turns" ]; then
      compare "$scenario" "$counts" "$scenario log=$level" "$level"
    else
      "$load" load --port "$server_port" --request "$work/requests/$scenario.xml" --clients "$counts" \
        --seconds "$seconds" --answer-out "$work/$scenario.answer" --label "$scenario log=$level"
      if [ -n "$baseline" ]; then
        "$load" load --port "$baseline_port" --request "$work/requests/$scenario.xml" --clients "$counts" \
          --seconds "$seconds" --label "  baseline"
      fi
    fi
    start_null "$work/$scenario.answer"
    "$load" load --port "$(cat "$work/null.port")" --request "$work/requests/$scenario.xml" --clients "$counts" \
      --seconds "$seconds" --label "  null server"
    kill "$null_pid"; wait "$null_pid" || true
  done
  if [ -z "$turns" ]; then
    server_pid=$server_main; stop_server
    if [ -n "$baseline" ]; then server_pid=$baseline_main; stop_server; fi
  fi
  rm -rf "$work/server/classifiers" "$work/server/logs" "$work/baseline/classifiers" "$work/baseline/logs"
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after log level $level"
done
folder=$work/server

if [ -n "$shared" ]; then
  printf '%-28s %7s %10s %10s %10s %8s\n' "" clients "requests/s" "p50 us" "p99 us" failed
  for build in server ${baseline:+baseline}; do
    label="train3 shared"; [ "$build" = baseline ] && label="  baseline"
    together=$(mktemp -d "$shared/quarvel-shared-XXXXXX")
    mkdir -p "$together/classifiers" "$work/${build}2"
    cp "$work/$build/quarvelserver64" "$work/${build}2/"
    cp -r "$work/$build/xml" "$work/${build}2/"
    classifiers=$together/classifiers/
    folder=$work/$build; start_server error QUARVEL_LOCK_DIR="$together/locks"; port_a=$port pid_a=$server_pid
    folder=$work/${build}2; start_server error QUARVEL_LOCK_DIR="$together/locks"; port_b=$port pid_b=$server_pid
    "$load" send --port "$port_a" --request "$work/requests/setup-train3.xml" | grep -q 'statusCode="2000"' || {
      echo "setting up train3 failed" >&2; exit 1; }
    "$load" load --port "$port_a" --request "$work/requests/train3.xml" --clients 8 --seconds "$seconds" \
      --label "$label, server a" >"$work/a.txt" &
    load_a=$!
    "$load" load --port "$port_b" --request "$work/requests/train3.xml" --clients 8 --seconds "$seconds" \
      --label "$label, server b" >"$work/b.txt"
    wait "$load_a"
    grep -hv requests/s "$work/a.txt" "$work/b.txt"
    awk -v label="$label, both" '$NF ~ /^[0-9]+$/ { sum += $(NF - 3) } END { printf "%-28s %7s %10d\n", label, "", sum }' \
      "$work/a.txt" "$work/b.txt"
    server_pid=$pid_a; stop_server
    server_pid=$pid_b; stop_server
    rm -rf "$together" "$work/${build}2" "$work/$build/logs"
    classifiers=./classifiers/
  done
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after the shared folder"
  folder=$work/server
fi

field() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$server_pid/status"; }

if [ -n "$memory" ]; then
  # Bursts: sixteen clients at once send requests of maxInput bytes (small
  # answers: many calls, elements of 250 attributes that the schema refuses,
  # one text of distinct words), or take answers of about 20 MB, for a few
  # seconds; then the resident memory at the peak and once the server is
  # idle again. With --baseline, the other build right after.
  for burst in maxinput attributes distinct answer20mb; do
    for folder in $work/server ${baseline:+$work/baseline}; do
      start_server error
      setup
      "$load" load --port "$port" --request "$work/requests/$burst.xml" --clients 16 --seconds 3 --warmup 0 \
        --label "$burst $(basename "$folder")" --answer-out "$work/$burst.answer"
      # Clients that gave up leave requests under way: idle is when the
      # server has used no processor time for a second.
      last=-1
      for _ in $(seq 300); do
        now=$(awk '{ print $14 + $15 }' "/proc/$server_pid/stat")
        [ "$now" = "$last" ] && break
        last=$now
        sleep 1
      done
      awk -v p="$(field VmHWM)" -v r="$(field VmRSS)" -v a="$(stat -c %s "$work/$burst.answer")" 'BEGIN {
        printf "  answer of %.1f MB; resident %.0f MB at the peak, %.0f MB idle afterwards\n", a / 1e6, p * 1024 / 1e6, r * 1024 / 1e6 }'
      stop_server
      rm -rf "$folder/classifiers" "$folder/logs"
    done
  done
  folder=$work/server

  # Resident memory of the server before and after it loads a classifier of
  # 1,000,000 features, against the classifier file's size.
  start_server error
  "$load" big "$work/server/classifiers/big.dat" 1000000 >"$work/big.txt"
  before=$(field VmRSS)
  "$load" send --port "$port" --request "$work/requests/big.xml" | grep -q 'statusCode="2000"'
  after=$(field VmRSS)
  peak=$(field VmHWM)
  size=$(stat -c %s "$work/server/classifiers/big.dat")
  awk -v b="$before" -v a="$after" -v p="$peak" -v s="$size" -v f="$(cat "$work/big.txt")" 'BEGIN {
    printf "classifier of %s: file %.1f MB; resident %.1f MB more once loaded: %.2f x the file (peak while loading: %.2f x)\n",
      f, s / 1e6, (a - b) * 1024 / 1e6, (a - b) * 1024 / s, (p - b) * 1024 / s }'
  "$load" send --port "$port" --request "$work/requests/classify-big.xml" >"$work/big.answer"
  stop_server

  # Four copies of it under a limit of the idle server's resident memory and
  # 3.2 times the file: the registry loads one while twice its file size is
  # available, so two fit and the least recently used makes room.
  for n in 1 2 3 4; do
    cp "$work/server/classifiers/big.dat" "$work/server/classifiers/big$n.dat"
  done
  start_server error
  idle=$(field VmRSS)
  stop_server
  limit=$(( idle * 1024 + size * 32 / 10 ))
  start_server error LD_PRELOAD="$root/build/64/bin/libserver_memory_limit.so" QUARVEL_MEMORY_LIMIT=$limit
  right=0
  for round in 1 2 3; do
    for n in 1 2 3 4; do
      if "$load" send --port "$port" --request "$work/requests/classify-big$n.xml" | cmp -s - "$work/big.answer"; then
        right=$((right + 1))
      fi
    done
  done
  awk -v l="$limit" -v i="$idle" -v p="$(field VmHWM)" -v r="$(field VmRSS)" -v s="$size" -v right="$right" 'BEGIN {
    printf "under a limit of %.1f MB (idle %.1f MB + 3.2 x the file): %d of 12 answers right; resident %.1f MB at the end, %.1f MB at the peak (idle + %.1f files)\n",
      l / 1e6, i * 1024 / 1e6, right, r * 1024 / 1e6, p * 1024 / 1e6, (p - i) * 1024 / s }'
  stop_server
fi
