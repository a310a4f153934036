#!/usr/bin/env bash
# The Windows stage: builds ostrel-agent.exe and the Windows unit tests with mingw-w64, runs
# the tests under Wine, then runs the real agent under Wine against the Linux development
# collector on 127.0.0.1: version, check and sample, the connection test at cypher levels 128 and 256, about
# 30 s in the foreground (every pack decoded by the collector), `debug` with its supervised
# child over the heartbeat pipe, install/start/stop/remove through Wine's service manager,
# and the MSI installed, upgraded and uninstalled with msiexec.
# Reuses build/ostrel-collector when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stage_start=$SECONDS
JOBS=${JOBS:-$(nproc)}
FOREGROUND_SECONDS=${FOREGROUND_SECONDS:-30}
# The whole Windows unit suite by default; WINDOWS_TEST_FILTER picks a part of it.
TEST_FILTER=${WINDOWS_TEST_FILTER:-'*'}

bash scripts/build-windows.sh --tests
if [ ! -x build/ostrel-collector ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$JOBS" --target ostrel-collector
fi
echo "-- built in $((SECONDS - stage_start)) s"

work=$(mktemp -d /tmp/ostrel-wine.XXXXXX)
collector_pid=""
agent_pid=""
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  [ -n "$collector_pid" ] && kill -INT "$collector_pid" 2>/dev/null && wait "$collector_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
  echo "windows stage FAILED: $*"
  for f in "$work"/*.log "$work"/*.out; do
    [ -f "$f" ] || continue
    echo "---- $f"
    tail -n 60 "$f"
  done
  exit 1
}

# A fresh prefix. Output goes to files, never pipes: Wine's own system processes can
# inherit a pipe and hold it open. The persistent server lets services start.
t=$SECONDS
wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot --init"
wineserver -w
wineserver -p
echo "-- Wine prefix ready in $((SECONDS - t)) s"

t=$SECONDS
# Tests run from the repository root: their data is at tests/data.
status=0
# The full listing goes to the file: a test that hangs is the last one started.
timeout 600 wine build-windows/ostrel-tests.exe --gtest_filter="$TEST_FILTER" \
  >"$work/unit-tests.log" 2>&1 || status=$?
grep -E '^\[  (PASSED|FAILED|SKIPPED) +\] [0-9]+ test' "$work/unit-tests.log" || true
[ "$status" -eq 0 ] || fail "Windows unit tests (exit $status)"
echo "-- unit tests under Wine in $((SECONDS - t)) s"

agent=build-windows/ostrel-agent.exe
home="$work/home"
mkdir -p "$home"
win_home=$(winepath -w "$home" 2>/dev/null)

# version: exit 2 and the version line.
status=0
wine "$agent" version >"$work/version.out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "version exited $status, want 2"
grep -q "^Version [0-9.]* build# " "$work/version.out" || fail "version printed no version line"
echo "-- version: $(grep -m1 '^Version' "$work/version.out" | tr -d '\r')"

key=$(build/ostrel-collector license --pcode 1001)

# check: a valid file passes with one summary line; an unknown key fails with its line.
printf 'license=%s\nostrel.server.host=127.0.0.1\n' "$key" >"$home/check.conf"
status=0
OSTREL_HOME="$win_home" OSTREL_CONFIG=check.conf wine "$agent" check >"$work/check.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "check of a valid file exited $status"
grep -q 'configuration OK (2 keys)' "$work/check.out" || fail "check printed no summary"
printf 'ostrel.server.hots=x\n' >>"$home/check.conf"
status=0
OSTREL_HOME="$win_home" OSTREL_CONFIG=check.conf wine "$agent" check >"$work/check-bad.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "check of a file with an unknown key exited $status, want 1"
grep -q 'line 3: unknown key "ostrel.server.hots"' "$work/check-bad.out" || fail "check did not name the unknown key"
echo "-- check: a valid file passes, an unknown key fails with its line"

# sample -json: one JSON document with the memory total; a part Wine cannot give fails alone.
status=0
OSTREL_HOME="$win_home" OSTREL_CONFIG=check.conf timeout 60 wine "$agent" sample -json >"$work/sample.out" 2>&1 \
  || status=$?
[ "$status" -le 1 ] || fail "sample -json exited $status"
grep -q '"total_bytes": [1-9]' "$work/sample.out" || fail "sample -json gave no memory total"
echo "-- sample -json: exit $status, failed parts: $(tr -d '\r\n ' <"$work/sample.out" | grep -o '"failed":\[[^]]*\]')"
start_collector() {  # level port out
  build/ostrel-collector serve --listen "127.0.0.1:$2" --license "$key" --cypher-level "$1" \
    --control "$work/control-$2.sock" --out "$3" >"$work/collector-$1.log" 2>&1 &
  collector_pid=$!
  for _ in $(seq 50); do
    grep -q '"listening"' "$3" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "collector did not start"
}
stop_collector() {
  kill -INT "$collector_pid" 2>/dev/null || true
  wait "$collector_pid" 2>/dev/null || true
  collector_pid=""
}
port=$((20000 + RANDOM % 20000))

# The connection test at both cypher levels.
for level in 128 256; do
  start_collector "$level" "$port" "$work/test-$level.jsonl"
  printf 'ostrel.server.port=%s\ncypher_level=%s\n' "$port" "$level" >"$home/test.conf"
  status=0
  OSTREL_HOME="$win_home" OSTREL_CONFIG=test.conf wine "$agent" -ostrelip=127.0.0.1 -license="$key" test \
    >"$work/test-$level.out" 2>&1 || status=$?
  stop_collector
  [ "$status" -eq 0 ] || fail "test at cypher level $level exited $status"
  echo "-- test at cypher level $level: exit 0"
  port=$((port + 1))
done

# The agent in the foreground; every pack the collector receives must decode.
packs="$work/foreground.jsonl"
start_collector 128 "$port" "$packs"
printf 'license=%s\nostrel.server.host=127.0.0.1\nostrel.server.port=%s\n' "$key" "$port" >"$home/ostrel.conf"
OSTREL_HOME="$win_home" wine "$agent" foreground >"$work/foreground.out" 2>&1 &
agent_pid=$!
need=('"event":"handshake"' '"event":"time_sync"' '"Id":2[,}]' '"code":12296' '"code":12289' '"code":12290'
      '"code":12291' '"code":12292' '"code":12306')
for _ in $(seq "$FOREGROUND_SECONDS"); do
  sleep 1
  missing=0
  for n in "${need[@]}"; do grep -q "$n" "$packs" || missing=1; done
  [ "$missing" -eq 0 ] && break
done
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=""
stop_collector
cp "$packs" "$work/foreground-packs.log"
for n in "${need[@]}"; do grep -q "$n" "$packs" || fail "foreground: the collector got no $n"; done
if grep -q '"event":"error"' "$packs"; then fail "foreground: the collector reported errors"; fi
echo "-- foreground: $(grep -c '"event":"pack"' "$packs") packs decoded, no errors"

# debug: the service's work on the console. It supervises a child ("foreground") that it
# starts itself; the child connects to the collector, sends its packs and writes its
# heartbeat into the named pipe; the supervisor logs every heartbeat it reads (debug=true).
# SIGINT reaches the console handler as Ctrl+C (Wine), which stops the supervisor, and the
# supervisor ends its child (job object).
packs="$work/debug.jsonl"
logdir="$work/debug-logs"
mkdir -p "$logdir" "$WINEPREFIX/drive_c/home2"  # c:\home2 holds the child's own output
port=$((port + 1))
start_collector 128 "$port" "$packs"
printf 'license=%s\nostrel.server.host=127.0.0.1\nostrel.server.port=%s\ndebug=true\n' "$key" "$port" \
  >"$home/ostrel.conf"
OSTREL_HOME="$win_home" OSTREL_LOG_DIR="$(winepath -w "$logdir")" wine "$agent" debug >"$work/debug.out" 2>&1 &
agent_pid=$!
debug_log="$logdir/error.log"
need_log=('ostrel\.daemonize step -3 child forked' 'ostrel\.daemonize step -4 received child health: +true')
seen=0
for _ in $(seq "$FOREGROUND_SECONDS"); do
  sleep 1
  missing=0
  for n in "${need[@]}"; do grep -q "$n" "$packs" || missing=1; done
  for n in "${need_log[@]}"; do grep -qE "$n" "$debug_log" 2>/dev/null || missing=1; done
  [ "$missing" -eq 0 ] && { seen=1; break; }
done
cp "$debug_log" "$work/debug-agent.log" 2>/dev/null || true
cp /dev/null "$work/debug-child.log"
cp "$WINEPREFIX/drive_c/home2/ostrel_infrad.fork.stdout.log" "$work/debug-child.log" 2>/dev/null || true
cp "$packs" "$work/debug-packs.log"
[ "$seen" -eq 1 ] || {
  for n in "${need[@]}"; do grep -q "$n" "$packs" || echo "debug: the collector got no $n"; done
  for n in "${need_log[@]}"; do grep -qE "$n" "$debug_log" 2>/dev/null || echo "debug: the agent logged no \"$n\""; done
  fail "debug: the supervised child did not get going"
}
# Stop: Ctrl+C; the supervisor returns and the child's session ends.
t=$SECONDS
kill -INT "$agent_pid"
status=0
for _ in $(seq 20); do
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$agent_pid" 2>/dev/null; then fail "debug: still running 10 s after Ctrl+C"; fi
wait "$agent_pid" || status=$?
agent_pid=""
[ "$status" -eq 0 ] || fail "debug exited $status after Ctrl+C, want 0"
for _ in $(seq 20); do
  grep -q '"event":"disconnected"' "$packs" && break
  sleep 0.5
done
stop_collector
cp "$packs" "$work/debug-packs.log"
grep -q '"event":"disconnected"' "$packs" || fail "debug: the child's session outlived its supervisor"
if grep -q '"event":"error"' "$packs"; then fail "debug: the collector reported errors"; fi
echo "-- debug: child started, heartbeat read by the supervisor, $(grep -c '"event":"pack"' "$packs")" \
  "packs decoded, stopped by Ctrl+C in $((SECONDS - t)) s"

# The service through Wine's service manager.
for cmd in install start stop remove; do
  status=0
  wine "$agent" "$cmd" >"$work/service-$cmd.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "service $cmd exited $status"
  [ "$cmd" = start ] && sleep 3
done
echo "-- service: install, start, stop, remove"

# The MSI through msiexec: a first install writes ostrel.conf from LICENSE and SERVER and
# registers the service; an upgrade to the next version keeps the operator's edited
# configuration; the uninstall removes the service and leaves the configuration. (The refusal
# of a LICENSE that cmd.exe would read as a command is not run here: Wine's installer waits
# on its message even with /qn.) msiexec returns when the installation
# has ended (the registry is read through the same wineserver, so no wait for it to exit:
# the persistent server and the installed service keep it running).
t=$SECONDS
version=$(sed -n 's/.*kAgentVersion = "\([0-9.]*\)".*/\1/p' src/agent/version.h)
next="${version%.*}.$((${version##*.} + 1))"
OSTREL_MSI_VERSION="$next" bash scripts/package-windows.sh build-windows >"$work/msi-package.log" 2>&1 ||
  fail "building the MSI of version $next"
msi_first=$(winepath -w "build-windows/ostrel-agent-$version-x64.msi")
msi_next=$(winepath -w "build-windows/ostrel-agent-$next-x64.msi")
service_key='HKLM\System\CurrentControlSet\Services\Ostrel Dazez'
installed="$WINEPREFIX/drive_c/Program Files/Ostrel"
msi() {  # what, msiexec arguments...
  local what=$1 status=0
  shift
  wine msiexec "$@" /qn /l*v "$(winepath -w "$work/msi-$what.log")" >"$work/msi-$what.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec $what exited $status"
}
service_registered() {  # when
  wine reg query "$service_key" >"$work/msi-service.out" 2>&1 || fail "$1: no service key"
  tr -d '\r' <"$work/msi-service.out" >"$work/msi-service.txt"
  for want in 'ImagePath +REG_(EXPAND_)?SZ +C:\\Program Files\\Ostrel\\ostrel-agent\.exe' 'Start +REG_DWORD +0x2' \
              'Description +REG_SZ +Monitor Server Health' \
              'Environment +REG_MULTI_SZ +OSTREL_HOME=C:\\Program Files\\Ostrel\\?$'; do
    grep -qE "$want" "$work/msi-service.txt" || fail "$1: the service key has no \"$want\""
  done
}
msi install /i "$msi_first" "LICENSE=$key" SERVER=127.0.0.1
service_registered "install"
grep -q "^license=$key" "$installed/ostrel.conf" || fail "install: ostrel.conf has no license=$key"
grep -q "^ostrel.server.host=127.0.0.1" "$installed/ostrel.conf" || fail "install: ostrel.conf has no server"
printf 'ostrel.server.port=6611\r\n' >>"$installed/ostrel.conf"  # the operator's own edit
msi upgrade /i "$msi_next" LICENSE=other SERVER=elsewhere
service_registered "upgrade"
grep -q "^ostrel.server.port=6611" "$installed/ostrel.conf" || fail "upgrade: the edited ostrel.conf was replaced"
grep -q "^license=$key" "$installed/ostrel.conf" || fail "upgrade: ostrel.conf lost its license"
msi uninstall /x "$msi_next"
if wine reg query "$service_key" >/dev/null 2>&1; then fail "uninstall: the service is still registered"; fi
[ -f "$installed/ostrel.conf" ] || fail "uninstall: ostrel.conf was removed"
echo "-- msi: install, upgrade to $next (configuration kept), uninstall in $((SECONDS - t)) s"
echo "== Windows stage passed in $((SECONDS - stage_start)) s"
