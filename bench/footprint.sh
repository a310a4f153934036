#!/usr/bin/env bash
# What the agent costs the host it watches, beside collectd doing a similar job in the same
# window: the agent runs in the foreground at default intervals against the development
# collector on loopback; collectd (Debian collectd-core) runs with bench/collectd-footprint.conf.
# Prints, per program, CPU % of one core (utime + stime over the window, and the exact run
# time of its threads), RSS, PSS and anonymous memory at the end of the window, and the
# agent/collectd ratios.
#   bash bench/footprint.sh [SECONDS]      (default 60; FOOTPRINT_NO_INSTALL=1 skips apt-get)
# A benchmark, not a test: figures depend on the host. Two minutes in, the agent gives back
# its program pages and keeps only what its passes use: windows of 120 s and more read its
# steady memory at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOW=${1:-60}
PORT=${FOOTPRINT_PORT:-16610}
UDP_PORT=${FOOTPRINT_UDP_PORT:-25826}

if [ ! -x build/ostrel-agent ] || [ ! -x build/ostrel-collector ]; then
  echo "footprint: build/ostrel-agent and build/ostrel-collector are needed:" \
    "cmake --build build --target ostrel-agent ostrel-collector" >&2
  exit 2
fi
COLLECTD=$(command -v collectd || true)
if [ -z "$COLLECTD" ] && [ -z "${FOOTPRINT_NO_INSTALL:-}" ] && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends collectd-core >/dev/null 2>&1 || true
  COLLECTD=$(command -v collectd || true)
fi

# shellcheck source=bench/local_collector.sh
source bench/local_collector.sh
start_local_collector "$PORT"

OSTREL_HOME="$home" OSTREL_PIPE="$home/heartbeat.sock" ./build/ostrel-agent foreground >/dev/null 2>&1 &
agent_pid=$!
pids+=("$agent_pid")

collectd_pid=""
if [ -n "$COLLECTD" ]; then
  mkdir -p "$home/collectd"
  sed -e "s|@DIR@|$home/collectd|g" -e "s|@PORT@|$UDP_PORT|g" bench/collectd-footprint.conf >"$home/collectd.conf"
  "$COLLECTD" -f -C "$home/collectd.conf" >"$home/collectd.log" 2>&1 &
  collectd_pid=$!
  pids+=("$collectd_pid")
fi

# Both start up before the window opens (the agent's first process pass, collectd's plugins).
sleep 5
hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Time on a CPU in ns, summed over the live threads: exact, where the ticks are samples
# (an agent that runs a few hundred microseconds at a time is charged a 10 ms tick or
# nothing). A thread that ends inside the window takes its time with it.
runtime() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
a0=$(ticks "$agent_pid")
ar0=$(runtime "$agent_pid")
c0=0
cr0=0
[ -n "$collectd_pid" ] && c0=$(ticks "$collectd_pid") && cr0=$(runtime "$collectd_pid")
t0=$(date +%s.%N)
sleep "$WINDOW"
t1=$(date +%s.%N)
a1=$(ticks "$agent_pid")
ar1=$(runtime "$agent_pid")
c1=0
cr1=0
[ -n "$collectd_pid" ] && c1=$(ticks "$collectd_pid") && cr1=$(runtime "$collectd_pid")

# CPU % of one core (ticks, then run time), RSS, PSS, anonymous (KiB) of a pid.
figures() {
  local pid=$1 d0=$2 d1=$3 r0=$4 r1=$5
  local cpu run rss pss anon
  cpu=$(awk -v a="$d0" -v b="$d1" -v hz="$hz" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.3f", (b - a) / hz / (e - s) * 100 }')
  run=$(awk -v a="$r0" -v b="$r1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 / (e - s) * 100 }')
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")
  anon=$(awk '/^Anonymous:/ { print $2 }' "/proc/$pid/smaps_rollup")
  echo "$cpu $run $rss $pss $anon"
}
if ! kill -0 "$agent_pid" 2>/dev/null; then
  echo "footprint: the agent stopped during the window" >&2
  exit 1
fi
read -r acpu arun arss apss aanon <<<"$(figures "$agent_pid" "$a0" "$a1" "$ar0" "$ar1")"
printf "window %.0f s, %s processes on %s cores\n" "$(awk -v s="$t0" -v e="$t1" 'BEGIN { print e - s }')" \
  "$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)" "$(nproc)"
row() { printf "%-10s %10s %10s %10s %10s %10s\n" "$@"; }
row "" "CPU %" "run CPU %" "RSS KiB" "PSS KiB" "Anon KiB"
row agent "$acpu" "$arun" "$arss" "$apss" "$aanon"
if [ -n "$collectd_pid" ] && kill -0 "$collectd_pid" 2>/dev/null; then
  read -r ccpu crun crss cpss canon <<<"$(figures "$collectd_pid" "$c0" "$c1" "$cr0" "$cr1")"
  row collectd "$ccpu" "$crun" "$crss" "$cpss" "$canon"
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
  row ratio "$(ratio "$acpu" "$ccpu")" "$(ratio "$arun" "$crun")" "$(ratio "$arss" "$crss")" \
    "$(ratio "$apss" "$cpss")" "$(ratio "$aanon" "$canon")"
else
  echo "collectd: not installed or not running (Debian collectd-core; see $home/collectd.log)"
fi
