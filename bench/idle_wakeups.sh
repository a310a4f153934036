#!/usr/bin/env bash
# How often the idle agent wakes: context switches per second of the agent's threads, the
# Windows build under Wine beside the Linux build, each in the foreground at default
# intervals against the development collector on loopback. The count is read from
# /proc/<pid>/task/*/status (voluntary + nonvoluntary) of the agent's process: for Wine the
# Linux process that runs ostrel-agent.exe; wineserver's own count is printed beside it (it
# answers the agent's system calls that Wine routes through it).
#   bash bench/idle_wakeups.sh [SECONDS]     (default 60 of measuring, after 20 s to settle)
#   WINE_AGENT=path/to/ostrel-agent.exe      (default build-windows/ostrel-agent.exe)
#   WINEPREFIX=...                           (default a fresh one, made once: slow)
# A benchmark, not a test: figures depend on the host and its load.
# Which calls cost the switches: start the prefix's server as `wineserver -f -d1 -p 2>trace`
# before the agent; it logs every request with its thread id (names: set_thread_info).
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOW=${1:-60}
SETTLE=${IDLE_SETTLE:-20}
WINE_AGENT=${WINE_AGENT:-build-windows/ostrel-agent.exe}
PORT=${IDLE_PORT:-$((20000 + RANDOM % 20000))}

if [ ! -x build/ostrel-collector ]; then
  echo "idle_wakeups: build/ostrel-collector is needed: cmake --build build --target ostrel-collector" >&2
  exit 2
fi

# shellcheck source=bench/local_collector.sh
source bench/local_collector.sh
start_local_collector "$PORT"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$home/wine"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi

# Sum of the context switches of every thread of the given processes.
switches() {
  local total=0 pid f n
  for pid in "$@"; do
    for f in /proc/"$pid"/task/*/status; do
      n=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$f" 2>/dev/null || echo 0)
      total=$((total + n))
    done
  done
  echo "$total"
}

# One line per thread: id, name, context switches so far.
per_thread() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(tr ' ' '_' <"$t/comm" 2>/dev/null) $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null)"
  done | sort
}

# Per second over the window: sets $rate, and $busiest to the five busiest threads.
measure() {
  local pid=$1 a0 a1 t0 t1
  per_thread "$pid" >"$home/threads.0"
  a0=$(switches "$pid")
  t0=$(date +%s.%N)
  sleep "$WINDOW"
  a1=$(switches "$pid")
  t1=$(date +%s.%N)
  per_thread "$pid" >"$home/threads.1"
  rate=$(awk -v a="$((a1 - a0))" -v t0="$t0" -v t1="$t1" 'BEGIN {printf "%.1f", a / (t1 - t0)}')
  busiest=$(join "$home/threads.0" "$home/threads.1" |
    awk -v w="$WINDOW" '{printf "%.1f %s\n", ($5 - $3) / w, $2}' | sort -rn | head -n 5 |
    awk '{printf "%s%s %s/s", (NR > 1 ? ", " : ""), $2, $1}')
}

# The Linux process that runs the Windows program: of the Wine processes whose command line
# names the .exe, the one with the most threads (the launcher has one or two).
wine_pid_of() {
  local name=$1 p best="" most=0 n
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' <"$p/cmdline" | grep -qi "$name"; } 2>/dev/null || continue
    case "$(readlink "$p/exe" 2>/dev/null)" in *wine*) ;; *) continue ;; esac
    n=$(ls "$p/task" 2>/dev/null | wc -l)
    if [ "$n" -gt "$most" ]; then most=$n; best=${p#/proc/}; fi
  done
  [ -n "$best" ] && echo "$best"
}

echo "idle wake-ups: ${SETTLE} s to settle, then ${WINDOW} s measured"

if [ -f "$WINE_AGENT" ]; then
  OSTREL_HOME="$(winepath -w "$home")" wine "$WINE_AGENT" foreground >"$home/wine-agent.out" 2>&1 &
  pids+=("$!")
  sleep "$SETTLE"
  wpid=$(wine_pid_of ostrel-agent.exe) || { echo "idle_wakeups: the Windows agent is not running" >&2; exit 1; }
  server=$(pgrep wineserver | head -n1 || true)
  s0=$( [ -n "$server" ] && switches "$server" || echo 0)
  measure "$wpid"
  s1=$( [ -n "$server" ] && switches "$server" || echo 0)
  printf 'windows (wine): %s context switches/s of the agent, %s/s of wineserver, %s threads\n' \
    "$rate" "$(awk -v d="$((s1 - s0))" -v w="$WINDOW" 'BEGIN {printf "%.1f", d / w}')" \
    "$(ls /proc/"$wpid"/task | wc -l)"
  echo "  busiest threads: $busiest"
  kill "$wpid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
else
  echo "windows (wine): $WINE_AGENT is missing (scripts/build-windows.sh builds it)"
fi

if [ -x build/ostrel-agent ]; then
  OSTREL_HOME="$home" OSTREL_PIPE="$home/heartbeat.sock" ./build/ostrel-agent foreground >/dev/null 2>&1 &
  lpid=$!
  pids+=("$lpid")
  sleep "$SETTLE"
  measure "$lpid"
  printf 'linux:          %s context switches/s of the agent, %s threads\n' "$rate" "$(ls /proc/"$lpid"/task | wc -l)"
  echo "  busiest threads: $busiest"
else
  echo "linux: build/ostrel-agent is missing"
fi
