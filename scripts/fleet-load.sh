#!/usr/bin/env bash
# Measures the collector under a simulated fleet (outside CI): a real Prometheus receiving
# remote write, the collector serving /metrics, ostrel-loadgen with AGENTS agents for SECONDS.
# Prints the collector's CPU (share of one core), peak RSS, a scrape's time and size, and
# the remote-write samples per second.
#   bash scripts/fleet-load.sh [AGENTS] [SECONDS]        (default 1000 60; short mode: 200 15)
set -euo pipefail
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"   # a socket per agent on both sides
AGENTS=${1:-1000}
SECONDS_RUN=${2:-60}
BUILD=${BUILD:-build}
DIR=$(mktemp -d /tmp/ostrel-fleet-load.XXXXXX)
trap 'kill $COLL $PROM 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$DIR"' EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PROM_PORT=$(port); AGENT_PORT=$(port); METRICS_PORT=$(port)
printf 'global:\n  scrape_interval: 1m\n' > "$DIR/p.yml"
prometheus --config.file="$DIR/p.yml" --storage.tsdb.path="$DIR/data" --web.listen-address=127.0.0.1:$PROM_PORT \
  --web.enable-remote-write-receiver > "$DIR/prom.log" 2>&1 &
PROM=$!
KEY=$("$BUILD/ostrel-collector" license --pcode 1001)
"$BUILD/ostrel-collector" serve --license "$KEY" --listen 127.0.0.1:$AGENT_PORT --control "$DIR/c.sock" \
  --max-agents $((AGENTS + 100)) --metrics $METRICS_PORT --remote-write http://127.0.0.1:$PROM_PORT/api/v1/write > /dev/null 2>&1 &
COLL=$!
sleep 2
ticks() { awk '{print $14+$15}' /proc/$COLL/stat; }
sent() { curl -s 127.0.0.1:$METRICS_PORT/metrics | awk '/^ostrel_collector_remote_write_samples_total/{print $2}'; }
"$BUILD/ostrel-loadgen" run --license "$KEY" --port $AGENT_PORT --agents "$AGENTS" --seconds "$SECONDS_RUN" \
  --pace 500 --packs tests/data/loadgen/linux-host.packs > "$DIR/loadgen.log" 2>&1 &
LOAD=$!
# Measure the second half, once every agent is connected and sending.
sleep $((SECONDS_RUN / 2))
t0=$(ticks); s0=$(sent); start=$(date +%s.%N)
sleep $((SECONDS_RUN / 2 - 2))
t1=$(ticks); s1=$(sent); end=$(date +%s.%N)
scrape=$(curl -s -o "$DIR/scrape.txt" -w '%{time_total}' 127.0.0.1:$METRICS_PORT/metrics)
hz=$(getconf CLK_TCK)
wait $LOAD || true
echo "agents:            $AGENTS"
echo "loadgen:           $(tail -1 "$DIR/loadgen.log")"
awk -v a="$t0" -v b="$t1" -v s="$start" -v e="$end" -v hz="$hz" 'BEGIN{printf "collector CPU:     %.2f of one core\n", (b-a)/hz/(e-s)}'
echo "collector RSS:     $(awk '/VmHWM/{print $2, $3}' /proc/$COLL/status) peak, $(awk '/VmRSS/{print $2, $3}' /proc/$COLL/status) now"
echo "scrape:            ${scrape} s, $(wc -c < "$DIR/scrape.txt") bytes, $(grep -vc '^#' "$DIR/scrape.txt") samples"
awk -v a="$s0" -v b="$s1" -v s="$start" -v e="$end" 'BEGIN{printf "remote write:      %.0f samples/s accepted\n", (b-a)/(e-s)}'
curl -s 127.0.0.1:$METRICS_PORT/metrics | grep -E '^ostrel_collector_remote_write_(failed|dropped)_total' || true
