#!/usr/bin/env bash
# Builds the agent and the development collector, starts the collector on
# loopback with a fresh access key, runs the agent in the foreground against it
# with a generated configuration in a temporary home, shows the decoded packs
# for a while (DEMO_SECONDS, default 30), sends one control request, and stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_SHOW=${DEMO_SECONDS:-30}
PORT=${DEMO_PORT:-16600}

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

./build/ostrel-collector serve --listen "127.0.0.1:$PORT" --license "$key" \
  --control "$home/control.sock" --out "$home/packs.jsonl" >/dev/null &
collector_pid=$!
sleep 1

OSTREL_HOME="$home" OSTREL_PIPE="$home/heartbeat.sock" ./build/ostrel-agent foreground &
agent_pid=$!

echo "== decoded packs from the agent (one JSON object per line) for ${SECONDS_TO_SHOW}s"
timeout "$SECONDS_TO_SHOW" tail -n +1 -F "$home/packs.jsonl" 2>/dev/null || true

echo "== control request 33 (list the remote commands) and its reply"
./build/ostrel-collector request --control "$home/control.sock" 33 cmd=list || true
echo "== stopping"
