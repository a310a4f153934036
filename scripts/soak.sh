#!/usr/bin/env bash
# Soak run: the agent in the foreground against the development collector on
# loopback, through the fault proxy (tools/faultproxy), for MINUTES (default 30;
# 3 is the short run of scripts/test-all.sh). Prints its seed first and a table
# of assertions last; exits 1 when one fails.
#
#   scripts/soak.sh [MINUTES]
#
# Environment: SOAK_SEED (default 1616), SOAK_KILL_RUNS (configuration
# write-backs killed with SIGKILL; default 100, 20 in runs under 10 minutes),
# SOAK_FAULTS (the proxy faults to draw from, blank-separated; default all),
# SOAK_KEEP=1 keeps the work directory, BUILD (default build), SOAK_NO_BUILD=1 uses
# the binaries as they are.
#
# The run, in order:
#   1. restarts (55 % of the time): the collector is stopped 100 times over a
#      30-minute run (SIGKILL or SIGTERM, 1 to 4 s down, then back);
#   2. faults (45 %): one named fault of the proxy after another, each on a fresh
#      connection (the proxy closes the clean one when the fault is asked for, and
#      the agent's next connection meets it; the collector stays up), until the
#      agent is back on a clean one;
#   throughout: the configuration file rewritten every 2 to 5 s (valid, invalid,
#   half-written), control requests 4, 12, 14, 22, 23, 28, 33 and 38, and the
#   agent's memory, threads and descriptors sampled every 5 s;
#   3. the configuration write-back (request 14) killed with SIGKILL at random points
#      while a stream of write-backs runs.
# Wall-clock steps cannot be made here: a time namespace moves only the monotonic
# and boot clocks, so the agent runs with both 10 days ahead (when the machine
# allows `unshare --time`), and the wall-clock jump handling is tested through the
# injectable clock in ostrel-tests (CounterManager*).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MINUTES=${1:-30}
SEED=${SOAK_SEED:-1616}
BUILD=${BUILD:-build}
KILL_RUNS=${SOAK_KILL_RUNS:-$([ "$MINUTES" -lt 10 ] && echo 20 || echo 100)}
echo "soak: ${MINUTES} min, seed ${SEED} (replay with SOAK_SEED=${SEED})"
RANDOM=$SEED

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
if [ "${SOAK_NO_BUILD:-0}" != 1 ]; then
  cmake --build "$BUILD" -j"$(nproc)" --target ostrel-agent ostrel-collector ostrel-faultproxy >/dev/null || {
    echo "soak: build failed"
    exit 1
  }
fi

W=$(mktemp -d /tmp/ostrel-soak.XXXXXX)
mkdir -p "$W/home" "$W/bin"
# The agent writes error.log beside its executable.
cp "$BUILD/ostrel-agent" "$W/bin/"
AGENT=$W/bin/ostrel-agent
COLLECTOR=$ROOT/$BUILD/ostrel-collector
PROXY=$ROOT/$BUILD/ostrel-faultproxy
CONF=$W/home/ostrel.conf
CTL=$W/control.sock
TIMELINE=$W/timeline.jsonl
: > "$TIMELINE"
echo "soak: work directory $W"

now_ms() { date +%s%3N; }
mark() { echo "{\"ts\":$(now_ms),\"what\":\"$1\"${2:+,$2}}" >> "$TIMELINE"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
CPORT=$(free_port)
PPORT=$(free_port)
KEY=$("$COLLECTOR" license --pcode 1616)
# Large enough for the 8000-byte windows of request 23 that fill a server that stops reading.
for n in $(seq 400); do echo "line $n of a viewable file, long enough to fill its window quickly"; done > "$W/viewable.log"

collector_pid=""
proxy_pid=""
agent_pid=""
runner_pid=""
cleanup() {
  for p in $runner_pid $agent_pid $proxy_pid $collector_pid; do
    kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  if [ "${SOAK_KEEP:-0}" = 1 ] || [ "${failed:-0}" = 1 ]; then
    echo "soak: kept $W"
  else
    rm -rf "$W"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the configuration file, in three shapes -------------------------------------------
CONF_SERIAL=0
valid_conf() {
  CONF_SERIAL=$((CONF_SERIAL + 1))
  cat <<CONF
license=$KEY
ostrel.server.host=127.0.0.1
ostrel.server.port=$PPORT
webview.allow.soak=$W/viewable.log
soak.serial=$CONF_SERIAL
debug=$([ $((RANDOM % 2)) = 0 ] && echo true || echo false)
log.event.enabled=false
tcp.check.1=127.0.0.1:$CPORT
downcheck.interval=$((10 + RANDOM % 20))
CONF
}
# Each shape replaces the file in one step (written beside it, then renamed): a reload
# that caught an in-place rewrite between truncation and write would read an empty
# file, which the agent takes as "every default" (see the issue note).
write_conf() {
  local shape=$((RANDOM % 6))
  if [ $shape -le 2 ]; then
    valid_conf > "$CONF.new"
    mv "$CONF.new" "$CONF"
    mark conf "\"shape\":\"valid\",\"serial\":$CONF_SERIAL"
  elif [ $shape -le 3 ]; then
    # Unparsable: the agent keeps what it has.
    { valid_conf; echo 'soak.broken=${unclosed'; printf 'soak.trailing=\\\n'; } > "$CONF.new"
    mv "$CONF.new" "$CONF"
    mark conf '"shape":"invalid"'
  else
    # Half-written, as an editor caught mid-save leaves it: the connection keys first,
    # the rest cut anywhere.
    local text
    text=$(valid_conf)
    local head
    head=$(printf '%s\n' "$text" | head -n 4)
    local rest=${text#"$head"}
    local cut=$((RANDOM % (${#rest} + 1)))
    printf '%s%s' "$head" "${rest:0:$cut}" > "$CONF.new"
    mv "$CONF.new" "$CONF"
    mark conf '"shape":"half"'
  fi
}

# --- processes ----------------------------------------------------------------------------
start_collector() {
  "$COLLECTOR" serve --listen "127.0.0.1:$CPORT" --license "$KEY" --out "$W/events.jsonl" \
    --control "$CTL" > /dev/null 2>> "$W/collector.err" &
  collector_pid=$!
  mark collector_up "\"phase\":\"$PHASE\""
  for _ in $(seq 50); do [ -S "$CTL" ] && break; sleep 0.1; done
}
stop_collector() {
  local how=$1
  mark collector_down "\"how\":\"$how\",\"phase\":\"$PHASE\""
  kill -"$how" "$collector_pid" 2>/dev/null
  wait "$collector_pid" 2>/dev/null
  collector_pid=""
  [ "$how" = KILL ] && rm -f "$CTL"
}

AGENT_CMD=("$AGENT" foreground)
if unshare --time --fork --boottime 864000 --monotonic 864000 true 2>/dev/null; then
  AGENT_CMD=(unshare --time --fork --boottime 864000 --monotonic 864000 "$AGENT" foreground)
  CLOCKS="monotonic and boot clocks 10 days ahead (time namespace)"
else
  CLOCKS="no time namespace on this machine: clocks as they are"
fi
start_agent() {
  OSTREL_HOME=$W/home OSTREL_PIPE=$W/home/heartbeat.sock "${AGENT_CMD[@]}" >> "$W/agent.out" 2>&1 &
  runner_pid=$!
  agent_pid=$runner_pid
  if [ "${AGENT_CMD[0]}" = unshare ]; then
    for _ in $(seq 50); do
      agent_pid=$(cat "/proc/$runner_pid/task/$runner_pid/children" 2>/dev/null | awk '{print $1}')
      [ -n "$agent_pid" ] && break
      sleep 0.1
    done
  fi
  mark agent_start "\"pid\":$agent_pid"
}
agent_alive() { kill -0 "$agent_pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$agent_pid/status" 2>/dev/null; }

sample() {
  local st=/proc/$agent_pid/status
  [ -r "$st" ] || return
  local rss threads fds
  rss=$(awk '/^VmRSS:/{print $2}' "$st")
  threads=$(awk '/^Threads:/{print $2}' "$st")
  fds=$(ls "/proc/$agent_pid/fd" 2>/dev/null | wc -l)
  echo "$(now_ms) $rss $threads $fds" >> "$W/samples.txt"
}

request() {
  [ -S "$CTL" ] || return
  local id=$1
  shift
  local rc=0
  timeout 20 "$COLLECTOR" request --control "$CTL" --timeout 10000 "$id" "$@" > /dev/null 2>> "$W/requests.err" || rc=$?
  echo "{\"ts\":$(now_ms),\"what\":\"request\",\"id\":$id,\"rc\":$rc}" >> "$TIMELINE"
}
random_request() {
  case $((RANDOM % 8)) in
    0) request 4 ;;
    1) request 12 ;;
    2) request 14 "config={\"soak.set\":\"$RANDOM\"}" ;;
    3) request 22 ;;
    4) request 23 "file=$W/viewable.log" pos=0 length=4000 ;;
    5) request 28 ;;
    6) request 33 cmd=list ;;
    7) if [ $((RANDOM % 5)) = 0 ]; then request 38 cmd=dump; else request 38 cmd=list; fi ;;
  esac
}

# The agent must follow the last valid file: write one, leave the file alone for
# 7 s (two reloads), then read the agent's configuration back with request 4.
config_check() {
  NEXT_CONF=$((SECONDS + 10))
  NEXT_REQ=$((SECONDS + 10))
  valid_conf > "$CONF.new"
  mv "$CONF.new" "$CONF"
  local want=$CONF_SERIAL
  mark conf "\"shape\":\"valid\",\"serial\":$want"
  run_for 7
  [ -S "$CTL" ] || return
  local got
  got=$(timeout 20 "$COLLECTOR" request --control "$CTL" --timeout 10000 4 2>/dev/null |
    grep -o '"soak.serial": *"[0-9]*"' | grep -o '[0-9][0-9]*' | head -1)
  mark confcheck "\"want\":$want,\"got\":\"$got\""
}

# Work of every second, in the background of the phases: configuration, requests, samples.
NEXT_CONF=0
NEXT_REQ=0
NEXT_SAMPLE=0
ALIVE_FAIL=0
tick() {
  local t=$SECONDS
  if ! agent_alive; then
    ALIVE_FAIL=1
    mark agent_dead
  fi
  if [ "$t" -ge "$NEXT_CONF" ]; then
    write_conf
    NEXT_CONF=$((t + 2 + RANDOM % 4))
  fi
  if [ "$t" -ge "$NEXT_REQ" ]; then
    random_request &
    NEXT_REQ=$((t + 2 + RANDOM % 3))
  fi
  if [ "$t" -ge "$NEXT_SAMPLE" ]; then
    sample
    NEXT_SAMPLE=$((t + 5))
  fi
}
# Runs tick once a second for N seconds.
run_for() {
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    tick
    sleep 1
  done
}
# The connection number of the first connection the proxy accepted with FAULT from line
# FROM of its output on; empty when there is none. Its JSON keys come sorted.
proxy_conn() {
  tail -n +"$2" "$W/proxy.jsonl" | grep -o "\"conn\":[0-9]*,\"event\":\"accepted\",\"fault\":\"$1\"" |
    head -1 | grep -o '^"conn":[0-9]*' | grep -o '[0-9]*$'
}
# True when the proxy has reported EVENT for connection CONN.
proxy_saw() { grep -q "^{\"conn\":$1,.*\"event\":\"$2\"" "$W/proxy.jsonl"; }
# Runs tick until the proxy has accepted a connection with the fault (from line FROM of
# its output on), or N seconds pass; sets CONN to its number.
proxy_wait() {
  local fault=$1 limit=$2 from=$3
  local until=$((SECONDS + limit))
  CONN=""
  while [ "$SECONDS" -lt "$until" ]; do
    CONN=$(proxy_conn "$fault" "$from")
    [ -n "$CONN" ] && return 0
    tick
    sleep 1
  done
  return 1
}
# Runs tick until the proxy reports EVENT for connection CONN, or N seconds pass.
proxy_wait_event() {
  local conn=$1 event=$2 limit=$3
  local until=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$until" ]; do
    proxy_saw "$conn" "$event" && return 0
    tick
    sleep 1
  done
  return 1
}
# A server that stops reading: the agent's writes fill the socket buffers only with
# enough to write, so replies of 8000 bytes are asked for (straight on the collector's
# control socket, without waiting for them: none comes back) until the proxy reports the
# connection closed (6000 at most).
flood_replies() {
  python3 - "$CTL" "$W/proxy.jsonl" "$1" "$W/viewable.log" <<'PY'
import json, socket, sys, time
ctl, proxy_log, conn, path = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
msg = (json.dumps({"op": "request", "id": 23, "timeout_ms": 1,
                   "params": {"file": path, "pos": 0, "length": 8000}}) + "\n").encode()
closed = '"conn":%s,' % conn
for n in range(6000):
    if n % 50 == 0:
        with open(proxy_log) as f:
            if any(l.startswith("{" + closed) and '"event":"closed"' in l for l in f):
                break
    try:
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(5)
        s.connect(ctl)
        s.sendall(msg)
        s.recv(4096)
        s.close()
    except OSError:
        time.sleep(0.2)
PY
}

# --- the run ------------------------------------------------------------------------------
PHASE=start
TOTAL=$((MINUTES * 60))
RESTARTS=$(((100 * MINUTES + 29) / 30))
[ "$RESTARTS" -lt 6 ] && RESTARTS=6
PHASE_A=$((TOTAL * 55 / 100))
mark run "\"seed\":$SEED,\"minutes\":$MINUTES,\"restarts\":$RESTARTS"

valid_conf > "$CONF"
PHASE=A
start_collector
"$PROXY" --listen "127.0.0.1:$PPORT" --target "127.0.0.1:$CPORT" --seed "$SEED" --faults "$W/faults" \
  > "$W/proxy.jsonl" 2> "$W/proxy.err" &
proxy_pid=$!
start_agent
echo "soak: agent pid $agent_pid ($CLOCKS); collector port $CPORT, proxy port $PPORT"

# One fault of the proxy on a fresh connection, until the agent is back on a clean one
# (or the time is up).
run_fault() {
  local fault=$1 from limit flood_pid
  from=$(($(wc -l < "$W/proxy.jsonl") + 1))
  # The proxy closes the clean connection when the file appears; the agent's next
  # connection meets the fault.
  echo "$fault" > "$W/faults"
  mark fault "\"fault\":\"$fault\""
  if ! proxy_wait "$fault" 30 "$from"; then
    rm -f "$W/faults"
    mark fault_missed "\"fault\":\"$fault\""
    return
  fi
  rm -f "$W/faults"
  mark fault_conn "\"fault\":\"$fault\",\"conn\":$CONN"
  if [ "$fault" != silent ]; then
    # Injected 2 to 10 s into the session, once the handshake is through.
    proxy_wait_event "$CONN" injected 40
  fi
  if [ "$fault" = wrong_key ]; then
    # Dropped frames only: the session must outlive them for 15 s after the first.
    proxy_wait_event "$CONN" closed 16
    mark fault_over "\"fault\":\"$fault\""
    return
  fi
  flood_pid=""
  if [ "$fault" = stop_reading ]; then
    # Control requests wait for replies that do not come and would hold the
    # collector's control socket: none until the agent has left.
    NEXT_REQ=$((SECONDS + 100000))
    flood_replies "$CONN" &
    flood_pid=$!
  fi
  limit=$((TOTAL - SECONDS - 10))
  [ "$limit" -gt 230 ] && limit=230
  [ "$limit" -lt 5 ] && limit=5
  # The clean reconnection: the first clean accept since the fault was asked for.
  proxy_wait none "$limit" "$from"
  if [ -n "$flood_pid" ]; then
    kill "$flood_pid" 2>/dev/null
    wait "$flood_pid" 2>/dev/null
    NEXT_REQ=$SECONDS
  fi
  mark fault_over "\"fault\":\"$fault\""
  config_check
  run_for 3
}

# The send queue holds up to 1024 entries; a server that stops reading fills it (8 MB
# of replies), and the memory stays with the process afterwards as its high-water mark.
# Runs long enough to have that fault reach it during the warm-up, so that the
# resource rows compare steady states and later stops show whether it grows.
if [ "$MINUTES" -ge 10 ] && [[ " ${SOAK_FAULTS:-stop_reading} " = *" stop_reading "* ]]; then
  PHASE=warm
  run_for 8
  run_fault stop_reading
  mark warm_done
  PHASE=A
fi

# 1. Restarts, evenly spread over phase A.
A_START=$SECONDS
for i in $(seq "$RESTARTS"); do
  # Each restart ends its slot on time; at least 5 s of service between two.
  slot_end=$((A_START + PHASE_A * i / RESTARTS))
  if [ $((i % 6)) = 0 ]; then
    config_check
  fi
  healthy=$((slot_end - SECONDS - 3))
  run_for $((healthy > 5 ? healthy : 5))
  how=$([ $((RANDOM % 2)) = 0 ] && echo KILL || echo TERM)
  stop_collector "$how"
  run_for $((1 + RANDOM % 4))
  start_collector
done
echo "soak: $RESTARTS collector restarts done at $((SECONDS / 60)) min"

# 2. Faults, one at a time on a fresh connection, until the time is up.
PHASE=B
FAULTS=(${SOAK_FAULTS:-silent stop_reading cut_up cut_down garbage truncated oversized wrong_key wrong_pcode})
# Faults that end within seconds, for short runs.
QUICK=(${SOAK_FAULTS:-cut_up cut_down garbage oversized wrong_key wrong_pcode})
run_for 8
while [ "$SECONDS" -lt $((TOTAL - 20)) ]; do
  left=$((TOTAL - SECONDS))
  if [ "$left" -lt 240 ]; then
    fault=${QUICK[$((RANDOM % ${#QUICK[@]}))]}
  else
    fault=${FAULTS[$((RANDOM % ${#FAULTS[@]}))]}
  fi
  run_fault "$fault"
done
run_for $((TOTAL - SECONDS > 0 ? TOTAL - SECONDS : 0))
sample
PHASE=end
mark end
agent_alive || ALIVE_FAIL=1
echo "soak: soak part done at $((SECONDS / 60)) min; configuration write-back under SIGKILL, $KILL_RUNS runs"
kill -TERM "$agent_pid" 2>/dev/null
kill -9 "$runner_pid" 2>/dev/null
wait "$runner_pid" 2>/dev/null
agent_pid=""
runner_pid=""

# 3. The configuration write-back under SIGKILL.
PHASE=C
KILL_OK=0
KILL_BAD=0
KILL_BAK=0
KILL_MISSED=0
KILL_DURING=0
for run in $(seq "$KILL_RUNS"); do
  cat > "$CONF" <<CONF
license=$KEY
ostrel.server.host=127.0.0.1
ostrel.server.port=$CPORT
soak.a=old$run
soak.b=old$run
soak.c=old$run
CONF
  rm -f "$CONF.bak"
  lines=$(wc -l < "$W/events.jsonl")
  OSTREL_HOME=$W/home OSTREL_PIPE=$W/home/heartbeat.sock "$AGENT" foreground >> "$W/agent.out" 2>&1 &
  agent_pid=$!
  # Ready once it has sent its agent information (after the connection and time sync).
  for _ in $(seq 100); do
    tail -n +"$((lines + 1))" "$W/events.jsonl" | grep -qE '"Id":2[,}]' && break
    sleep 0.1
  done
  sleep 0.5
  (
    for n in $(seq 30); do
      timeout 5 "$COLLECTOR" request --control "$CTL" --timeout 2000 14 \
        "config={\"soak.a\":\"new$run-$n\",\"soak.b\":\"new$run-$n\",\"soak.c\":\"new$run-$n\"}" \
        > /dev/null 2>&1 || break
    done
  ) &
  writer=$!
  # Killed while the write-backs stream: 0 to 0.4 s after the first one was answered.
  for _ in $(seq 100); do
    tail -n +"$((lines + 1))" "$W/events.jsonl" | grep -q '"event":"reply".*"Id":14[,}]' && break
    kill -0 "$writer" 2>/dev/null || break
    sleep 0.05
  done
  sleep "$(printf '0.%03d' $((RANDOM % 400)))"
  during=0
  kill -0 "$writer" 2>/dev/null && during=1
  kill -9 "$agent_pid" 2>/dev/null
  wait "$agent_pid" 2>/dev/null
  wait "$writer" 2>/dev/null
  agent_pid=""
  [ -e "$CONF.bak" ] && KILL_BAK=$((KILL_BAK + 1))
  KILL_DURING=$((KILL_DURING + during))
  verdict=$(python3 - "$CONF" "$KEY" "$CPORT" "$run" <<'PY'
import re, sys
path, key, port, run = sys.argv[1:]
try:
    text = open(path, encoding="utf-8").read()
except OSError as e:
    print("bad unreadable: %s" % e); sys.exit()
kv = {}
for line in text.splitlines():
    if not line.strip() or line[0] in "#!":
        continue
    if "=" not in line:
        print("bad line without '=': %r" % line); sys.exit()
    k, v = line.split("=", 1)
    kv[k.strip()] = v.strip()
if kv.get("license") != key or kv.get("ostrel.server.host") != "127.0.0.1" or kv.get("ostrel.server.port") != port:
    print("bad connection keys lost: %r" % kv); sys.exit()
vals = {kv.get("soak.a"), kv.get("soak.b"), kv.get("soak.c")}
if len(vals) != 1 or None in vals:
    print("bad mixed values: %r" % kv); sys.exit()
v = vals.pop()
print("ok " + ("old" if v == "old" + run else "new"))
PY
)
  case $verdict in
    ok\ old)
      KILL_MISSED=$((KILL_MISSED + 1))
      KILL_OK=$((KILL_OK + 1))
      ;;
    ok*) KILL_OK=$((KILL_OK + 1)) ;;
    *)
      KILL_BAD=$((KILL_BAD + 1))
      echo "soak: write-back run $run: $verdict"
      cp "$CONF" "$W/bad-conf-$run"
      ;;
  esac
done
# The agent must still start from the last file.
mark killruns "\"runs\":$KILL_RUNS,\"ok\":$KILL_OK,\"bad\":$KILL_BAD,\"bak_left\":$KILL_BAK,\"old\":$KILL_MISSED,\"during\":$KILL_DURING"

python3 "$ROOT/scripts/soak_report.py" "$W" "$ALIVE_FAIL"
status=$?
[ $status -ne 0 ] && failed=1
exit $status
