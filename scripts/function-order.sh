#!/usr/bin/env bash
# Writes cmake/agent-function-order.txt: the agent's functions in the order the linker
# should lay them out, so that the code an idle agent runs sits in few pages. An agent
# touches its code a page at a time (and the kernel maps 64 KiB around each fault):
# scattered, its few hundred KiB of steady code kept all 2.3 MB of text resident.
#
# The agent runs under callgrind against the development collector: the functions of
# its steady passes come first, then those only its start-up ran; the rest (error paths,
# control requests, other tasks) follows in the linker's own order.
#
# Usage: scripts/function-order.sh [STEADY_SECONDS]   (default 150; needs valgrind and
# a Release build in build/). Not part of CI: rerun it when the code has moved a lot.
# Names the file no longer matches are ignored by the linker.
set -euo pipefail
cd "$(dirname "$0")/.."

STEADY=${1:-150}
STARTUP=60
PORT=${PORT:-17731}
command -v valgrind >/dev/null || {
  echo "function-order: valgrind is needed (Debian valgrind)" >&2
  exit 1
}
[ -x build/ostrel-agent ] && [ -x build/ostrel-collector ] || {
  echo "function-order: build/ostrel-agent and build/ostrel-collector are needed" >&2
  exit 1
}

# shellcheck source=bench/local_collector.sh
source bench/local_collector.sh
start_local_collector "$PORT"

# Mangled names: they are what the linker matches.
OSTREL_HOME="$home" OSTREL_PIPE="$home/heartbeat.sock" valgrind --tool=callgrind --demangle=no \
  --callgrind-out-file="$home/cg.out" ./build/ostrel-agent foreground >"$home/valgrind.log" 2>&1 &
agent=$!
pids+=("$agent")

echo "function-order: start-up ${STARTUP} s, then ${STEADY} s of steady passes"
sleep "$STARTUP"
callgrind_control -d "$agent" >/dev/null  # dump 1: start-up
sleep "$STEADY"
callgrind_control -d "$agent" >/dev/null  # dump 2: steady passes
kill "$agent"
wait "$agent" 2>/dev/null || true

# The functions of the agent's own object named in a dump (callers and callees alike).
functions() {
  awk -v bin="$(readlink -f build/ostrel-agent)" '
    /^c?ob=/ {
      split($0, kv, "=")
      id = kv[2]; name = ""
      if (match(id, /^\([0-9]+\) /)) { name = substr(id, RLENGTH + 1); id = substr(id, 1, RLENGTH - 1) }
      else if (id !~ /^\(/) { name = id }
      if (name != "") obname[id] = name
      cur = (name != "" ? name : obname[id])
      if ($0 ~ /^ob=/) { ob = cur; cob = cur } else { cob = cur }
      next
    }
    /^c?fn=/ {
      iscall = ($0 ~ /^cfn=/)
      s = $0; sub(/^c?fn=/, "", s)
      id = s; name = ""
      if (match(s, /^\([0-9]+\) /)) { name = substr(s, RLENGTH + 1); id = substr(s, 1, RLENGTH - 1) }
      else if (s !~ /^\(/) { name = s }
      if (name != "") fnname[id] = name
      n = (name != "" ? name : fnname[id])
      if ((iscall ? cob : ob) == bin && !(n in seen)) { seen[n] = 1; print n }
      if (!iscall) cob = ob
    }' "$1"
}

startup="$home/cg.out.1"
steady="$home/cg.out.2"
[ -f "$startup" ] && [ -f "$steady" ] || {
  echo "function-order: callgrind wrote no dumps (see $home/valgrind.log)" >&2
  exit 1
}
out=cmake/agent-function-order.txt
{
  functions "$steady"
  functions "$startup"
} | awk '!seen[$0]++' >"$out"
echo "function-order: $(wc -l <"$out") functions in $out ($(functions "$steady" | wc -l) steady)"
