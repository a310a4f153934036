# Sourced by the scripts that run the agent against the development collector on
# loopback: a temporary home with a configuration for PORT, the collector serving there,
# and everything started stopped again on exit. Needs build/ostrel-collector.
#   start_local_collector PORT    sets $home and $key, starts the collector
#   pids+=("$pid")                whatever else is started is stopped on exit too

home=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

start_local_collector() {
  local port=$1
  key=$(./build/ostrel-collector license --pcode 1001)
  umask 077
  cat >"$home/ostrel.conf" <<CONF
license=$key
ostrel.server.host=127.0.0.1
ostrel.server.port=$port
CONF
  ./build/ostrel-collector serve --listen "127.0.0.1:$port" --license "$key" \
    --control "$home/control.sock" --out /dev/null >/dev/null 2>&1 &
  pids+=("$!")
  sleep 1
}
