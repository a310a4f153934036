#!/usr/bin/env bash
# Builds the agent and the development collector, starts the collector on
# loopback with a fresh access key, runs the agent in the foreground against it
# with a generated configuration in a temporary home, shows the collector's live
# summary of the host for a while (DEMO_SECONDS, default 30; the decoded packs go to a
# JSON-lines file), scrapes its Prometheus metrics once, sends one control request,
# and stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_SHOW=${DEMO_SECONDS:-30}
PORT=${DEMO_PORT:-16600}
METRICS_PORT=${DEMO_METRICS_PORT:-19464}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target ostrel-agent ostrel-collector

home=$(mktemp -d)
collector_pid=""
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null || true
  [ -n "$collector_pid" ] && kill -INT "$collector_pid" 2>/dev/null && wait "$collector_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

key=$(./build/ostrel-collector license --pcode 1001)
umask 077
cat > "$home/ostrel.conf" <<CONF
license=$key
ostrel.server.host=127.0.0.1
ostrel.server.port=$PORT
CONF

echo "== live summary of the agent's host, every 5 s, for ${SECONDS_TO_SHOW}s"
./build/ostrel-collector serve --listen "127.0.0.1:$PORT" --license "$key" \
  --control "$home/control.sock" --out "$home/packs.jsonl" \
  --metrics "127.0.0.1:$METRICS_PORT" --summary &
collector_pid=$!
sleep 1

OSTREL_HOME="$home" OSTREL_LOG_DIR="$home" OSTREL_PIPE="$home/heartbeat.sock" \
  ./build/ostrel-agent foreground >/dev/null 2>&1 &
agent_pid=$!
sleep "$SECONDS_TO_SHOW"

echo "== a few Prometheus metrics (http://127.0.0.1:$METRICS_PORT/metrics)"
curl -s "http://127.0.0.1:$METRICS_PORT/metrics" | grep -E '^ostrel_(agent_up|memory_total_bytes|processes)\{' || true
echo "== the decoded packs are in one JSON object per line: $(wc -l < "$home/packs.jsonl") lines"

echo "== control request 33 (list the remote commands) and its reply"
./build/ostrel-collector request --control "$home/control.sock" 33 cmd=list || true
echo "== stopping"
