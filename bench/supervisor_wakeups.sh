#!/usr/bin/env bash
# How often the idle supervisor wakes: context switches per second of the supervising
# process alone (not its child), run as `ostrel-agent debug` (the service's work in a
# console: the supervisor, which starts the agent as its child) against the development
# collector on loopback. The supervisor's only regular event is the child's heartbeat, once
# a minute. The Windows build is measured under Wine beside the Linux build when it exists.
#   bash bench/supervisor_wakeups.sh [SECONDS]  (default 60 of measuring, after 20 s to settle)
#   WINE_AGENT=path/to/ostrel-agent.exe         (default build-windows/ostrel-agent.exe)
#   WINEPREFIX=...                              (default a fresh one, made once: slow)
#   SUPERVISOR_LINUX=0 / SUPERVISOR_WINE=0       leave one of the two out
# A benchmark, not a test: figures depend on the host and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOW=${1:-60}
SETTLE=${IDLE_SETTLE:-20}
WINE_AGENT=${WINE_AGENT:-build-windows/ostrel-agent.exe}
PORT=${IDLE_PORT:-$((20000 + RANDOM % 20000))}

if [ ! -x build/ostrel-collector ]; then
  echo "supervisor_wakeups: build/ostrel-collector is needed: cmake --build build --target ostrel-collector" >&2
  exit 2
fi

# shellcheck source=bench/local_collector.sh
source bench/local_collector.sh
start_local_collector "$PORT"

# Sum of the context switches of every thread of one process.
switches() {
  local total=0 f n
  for f in /proc/"$1"/task/*/status; do
    n=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$f" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

# Per second over the window: sets $rate.
measure() {
  local pid=$1 a0 a1 t0 t1
  a0=$(switches "$pid")
  t0=$(date +%s.%N)
  sleep "$WINDOW"
  a1=$(switches "$pid")
  t1=$(date +%s.%N)
  rate=$(awk -v a="$((a1 - a0))" -v t0="$t0" -v t1="$t1" 'BEGIN {printf "%.1f", a / (t1 - t0)}')
}

echo "supervisor wake-ups: ${SETTLE} s to settle, then ${WINDOW} s measured"

if [ -x build/ostrel-agent ] && [ "${SUPERVISOR_LINUX:-1}" = 1 ]; then
  OSTREL_HOME="$home" OSTREL_PIPE="$home/pipe/heartbeat.sock" ./build/ostrel-agent debug >/dev/null 2>&1 &
  spid=$!
  pids+=("$spid")
  sleep "$SETTLE"
  child=$(pgrep -P "$spid" | head -n1 || true)
  [ -n "$child" ] || { echo "supervisor_wakeups: the supervisor started no child" >&2; exit 1; }
  measure "$spid"
  printf 'linux:          %s context switches/s of the supervisor, %s threads (child %s running)\n' \
    "$rate" "$(ls /proc/"$spid"/task | wc -l)" "$child"
  kill "$spid" 2>/dev/null || true
  wait "$spid" 2>/dev/null || true
elif [ "${SUPERVISOR_LINUX:-1}" = 1 ]; then
  echo "linux: build/ostrel-agent is missing"
fi

# The Linux process that runs the Windows supervisor: the Wine process whose command line
# names the .exe with the word debug.
wine_supervisor_pid() {
  local p best="" most=0 n
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' <"$p/cmdline" | grep -qi 'ostrel-agent.exe debug'; } 2>/dev/null || continue
    case "$(readlink "$p/exe" 2>/dev/null)" in *wine*) ;; *) continue ;; esac
    n=$(ls "$p/task" 2>/dev/null | wc -l)
    if [ "$n" -gt "$most" ]; then most=$n; best=${p#/proc/}; fi
  done
  [ -n "$best" ] && echo "$best"
}

if [ -f "$WINE_AGENT" ] && [ "${SUPERVISOR_WINE:-1}" = 1 ]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$home/wine"
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  OSTREL_HOME="$(winepath -w "$home")" wine "$WINE_AGENT" debug >"$home/wine-supervisor.out" 2>&1 &
  pids+=("$!")
  sleep "$SETTLE"
  wpid=$(wine_supervisor_pid) || { echo "supervisor_wakeups: the Windows supervisor is not running" >&2; exit 1; }
  measure "$wpid"
  printf 'windows (wine): %s context switches/s of the supervisor, %s threads\n' "$rate" \
    "$(ls /proc/"$wpid"/task | wc -l)"
  wineserver -k 2>/dev/null || true
fi
