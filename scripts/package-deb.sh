#!/usr/bin/env bash
# Builds the Debian package of the agent (CPack), checks it with lintian, and installs it
# into a scratch root with dpkg to check files, owners, modes and the maintainer scripts,
# without touching this system (the scripts run chrootless against DPKG_ROOT, with
# stand-ins for systemctl and the deb-systemd helpers). Then upgrades, non-interactive,
# from an older layout through this package to a newer one (both repackaged from this one,
# in seconds): no conffile question, the administrator's ostrel.conf kept, the agent left
# running.
#   bash scripts/package-deb.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

if [ "${OSTREL_SCRATCH_ONLY:-}" != 1 ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j"${JOBS:-2}" --target ostrel-agent ostrel-package-files
  rm -f "$BUILD"/ostrel-agent_*.deb
  (cd "$BUILD" && cpack -G DEB >/dev/null)
  deb=$(ls "$BUILD"/ostrel-agent_*.deb)
  echo "-- $deb"
  echo "-- lintian"
  lintian --fail-on error,warning "$deb"
  # Libraries opened at run time are recommended; no Description line is a CMake list's ";".
  [ "$(dpkg-deb -f "$deb" Recommends)" = "libcurl4, libsystemd0" ] \
    || { echo "package check failed: Recommends is not libcurl4, libsystemd0" >&2; exit 1; }
  if dpkg-deb -f "$deb" Description | grep -q '^ *;'; then
    echo "package check failed: a Description line begins with ;" >&2; exit 1
  fi
  # dpkg must own the files it installs: as another user, run the check under fakeroot.
  if [ "$(id -u)" -ne 0 ]; then
    exec fakeroot -- env OSTREL_SCRATCH_ONLY=1 OSTREL_DEB="$deb" bash "$0" "$BUILD"
  fi
  export OSTREL_DEB="$deb"
fi
deb=$OSTREL_DEB

echo "-- install into a scratch root"
scratch=$(mktemp -d)
mkdir -p "$scratch/bin"
# Stand-ins for systemd's tools (the scratch root has no systemd): each call is recorded,
# and deb-systemd-invoke runs the unit's work itself: start and restart run the installed
# agent ("debug": the supervisor and its child, on the root's configuration and log
# directory, on a socket of its own), stop and restart end it (SIGTERM, as systemd does).
# The agent is run only in the root of the upgrade case, where $scratch/run-agent exists.
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$scratch" > "$scratch/bin/$tool"
  chmod 0755 "$scratch/bin/$tool"
done
cat >> "$scratch/bin/deb-systemd-invoke" <<'INVOKE'
[ -e "$SCRATCH/run-agent" ] || exit 0
pidfile=$SCRATCH/agent.pid
# Alive and not a zombie (an ended agent is reaped by whoever adopted it, maybe late).
alive() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
case "$1" in stop|restart)
  pid=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    i=0
    while alive "$pid" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  : > "$pidfile" ;;
esac
case "$1" in start|restart)
  OSTREL_HOME="$DPKG_ROOT/etc/ostrel" OSTREL_LOG_DIR="$DPKG_ROOT/var/log/ostrel" OSTREL_PIPE="$SCRATCH/pipe" \
    setsid "$DPKG_ROOT/usr/bin/ostrel-agent" debug </dev/null >>"$SCRATCH/agent.out" 2>&1 &
  echo $! > "$pidfile" ;;
esac
INVOKE
export SCRATCH=$scratch
agent_pid() { cat "$scratch/agent.pid" 2>/dev/null || true; }
stop_agent() {
  local pid
  pid=$(agent_pid)
  [ -z "$pid" ] || { kill -KILL "$pid" 2>/dev/null || true; }
}
trap 'stop_agent; rm -rf "$scratch"' EXIT
# The agent runs: the supervisor started from the root's executable (not a deleted file)
# and, within a few seconds, its child.
expect_running() {  # what
  local pid exe i
  pid=$(agent_pid)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || fail "the agent is not running $1"
  exe=$(readlink "/proc/$pid/exe" || true)
  [ "$exe" = "$root/usr/bin/ostrel-agent" ] || fail "the agent $1 runs $exe"
  for i in $(seq 50); do
    # A process whose parent is the supervisor (field 4 of /proc/PID/stat).
    grep -qs "^[0-9]* ([^)]*) [A-Za-z] $pid " /proc/[0-9]*/stat && return 0
    sleep 0.1
  done
  fail "the supervisor $1 started no child: $(tail -5 "$scratch/agent.out" "$root/var/log/ostrel/error.log" 2>&1)"
}
new_root() {
  root=$scratch/$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/run/systemd/system"
  touch "$root/var/lib/dpkg/status"
  : > "$scratch/calls"
}
dpkg_root() {
  # The scratch root has none of the dependencies: dpkg's complaints about them are kept
  # out of the way unless dpkg fails. Standard input is closed: a question (a conffile
  # prompt) fails the run instead of waiting for an answer.
  DEBIAN_FRONTEND=noninteractive PATH="$scratch/bin:$PATH" \
    dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends "$@" \
    </dev/null >"$scratch/dpkg.out" 2>"$scratch/dpkg.err" || { cat "$scratch/dpkg.out" "$scratch/dpkg.err" >&2; exit 1; }
}
fail() { echo "package check failed: $*" >&2; exit 1; }
expect_mode() {  # path owner:group mode
  [ -e "$root/$1" ] || fail "/$1 is missing"
  got=$(stat -c '%U:%G %a' "$root/$1")
  [ "$got" = "$2 $3" ] || fail "/$1 is $got, expected $2 $3"
}
called() { grep -qx "$1" "$scratch/calls" 2>/dev/null; }
postinst() { DPKG_ROOT=$root PATH="$scratch/bin:$PATH" sh "$root/var/lib/dpkg/info/ostrel-agent.postinst" "$@" >/dev/null; }
conffiles() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}' ostrel-agent; }

new_root fresh
dpkg_root -i "$deb"
expect_mode usr/bin/ostrel-agent root:root 755
expect_mode etc/ostrel/ostrel.conf root:root 600
expect_mode lib/systemd/system/ostrel-dazez.service root:root 644
expect_mode var/log/ostrel root:adm 2750
expect_mode usr/share/doc/ostrel-agent/copyright root:root 644
expect_mode usr/share/doc/ostrel-agent/examples/ostrel.conf root:root 644
expect_mode usr/share/man/man8/ostrel-agent.8.gz root:root 644
unit=$root/lib/systemd/system/ostrel-dazez.service
for line in 'Environment="OSTREL_HOME=/etc/ostrel"' 'WorkingDirectory=/etc/ostrel' \
            'Environment="OSTREL_LOG_DIR=/var/log/ostrel"' 'Environment="OSTREL_SCRIPT_DIR=/etc/ostrel/script"' \
            'ExecStartPre="/usr/bin/ostrel-agent" check' 'ExecStart="/usr/bin/ostrel-agent"' \
            'ReadWritePaths="-/etc/ostrel"' 'ReadWritePaths="-/var/log/ostrel"' 'Restart=on-failure' \
            'Documentation=man:ostrel-agent(8)'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
# The configuration is the administrator's file, made by postinst: never a conffile, so an
# upgrade cannot stop at a conffile question. The full commented reference is shipped
# with the documentation.
[ -z "$(conffiles)" ] || fail "the package has conffiles: $(conffiles)"
cmp -s packaging/ostrel.conf "$root/usr/share/doc/ostrel-agent/examples/ostrel.conf" \
  || fail "the shipped reference is not packaging/ostrel.conf"
grep -q '^[a-z]' "$root/etc/ostrel/ostrel.conf" && fail "ostrel.conf sets a key; every key should be commented"
called "deb-systemd-helper enable ostrel-dazez.service" || fail "postinst did not enable the unit"
called "deb-systemd-invoke restart ostrel-dazez.service" && fail "postinst started the agent without a license"
called "deb-systemd-invoke start ostrel-dazez.service" && fail "postinst started the agent without a license"

# Configuring again keeps the administrator's file and the mode of the log directory, and
# after an upgrade restarts the agent whatever form its license takes.
printf 'license 0123456789abcdef0123456789abcdef\n' > "$root/etc/ostrel/ostrel.conf"
chgrp root "$root/var/log/ostrel" && chmod 0750 "$root/var/log/ostrel" && chmod g-s "$root/var/log/ostrel"
postinst configure 0.1.0-1
expect_mode var/log/ostrel root:root 750
[ "$(cat "$root/etc/ostrel/ostrel.conf")" = "license 0123456789abcdef0123456789abcdef" ] \
  || fail "postinst changed an existing ostrel.conf"
called "deb-systemd-invoke restart ostrel-dazez.service" || fail "postinst did not restart the agent after an upgrade"

# Purge stops the agent and removes the configuration and the logs.
touch "$root/var/log/ostrel/error.log"
dpkg_root --purge ostrel-agent
called "deb-systemd-invoke stop ostrel-dazez.service" || fail "prerm did not stop the agent"
for gone in usr/bin/ostrel-agent etc/ostrel var/log/ostrel lib/systemd/system/ostrel-dazez.service; do
  [ ! -e "$root/$gone" ] || fail "/$gone is left after purge"
done

echo "-- upgrades"
# Repackaged from the built package, so nothing is built again: v0 has the old layout (the
# configuration a conffile), v2 is a newer version whose reference changes a default.
version=$(dpkg-deb -f "$deb" Version)
newer="${version%-*}-99"
repack() {  # from.deb to.deb version edit-command
  local dir=$scratch/repack
  rm -rf "$dir"
  dpkg-deb -R "$1" "$dir"
  sed -i "s/^Version: .*/Version: $3/" "$dir/DEBIAN/control"
  "$4" "$dir"
  (cd "$dir" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    > "$dir/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zgzip -z1 --build "$dir" "$2" >/dev/null
}
old_layout() {
  install -D -m 0600 "$1/usr/share/doc/ostrel-agent/examples/ostrel.conf" "$1/etc/ostrel/ostrel.conf"
  echo /etc/ostrel/ostrel.conf > "$1/DEBIAN/conffiles"
}
new_default() {
  local ref=$1/usr/share/doc/ostrel-agent/examples/ostrel.conf
  sed -i 's/^#ostrel.server.port=6600$/#ostrel.server.port=6601/' "$ref"
  grep -qx '#ostrel.server.port=6601' "$ref" || fail "v2 changes no default"
}
repack "$deb" "$scratch/v0.deb" 0.0.9-1 old_layout
repack "$deb" "$scratch/v2.deb" "$newer" new_default

# v0 with an administrator's edits in its conffile, the agent running; then v1 and v2 over
# it without a question, each keeping the file and leaving the agent running.
new_root upgrade
touch "$scratch/run-agent"
dpkg_root -i "$scratch/v0.deb"
printf 'license 0123456789abcdef0123456789abcdef\nostrel.server.host=collector.example\n' \
  >> "$root/etc/ostrel/ostrel.conf"
cp "$root/etc/ostrel/ostrel.conf" "$scratch/admin.conf"
expect_running "before the upgrades"
for step in "$deb=$version" "$scratch/v2.deb=$newer"; do
  to=${step#*=}
  : > "$scratch/calls"
  before=$(agent_pid)
  dpkg_root -i "${step%=*}"
  grep -qi 'configuration file' "$scratch/dpkg.out" "$scratch/dpkg.err" && fail "the upgrade to $to asked about a conffile"
  got=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' ostrel-agent)
  [ "$got" = "install ok installed $to" ] || fail "after the upgrade to $to the package is: $got"
  audit=$(dpkg --root="$root" --audit)
  [ -z "$audit" ] || fail "dpkg --audit after the upgrade to $to: $audit"
  cmp -s "$scratch/admin.conf" "$root/etc/ostrel/ostrel.conf" || fail "the upgrade to $to changed ostrel.conf"
  called "deb-systemd-invoke stop ostrel-dazez.service" && fail "the upgrade to $to stopped the agent"
  called "deb-systemd-invoke restart ostrel-dazez.service" || fail "the upgrade to $to did not restart the agent"
  [ "$(agent_pid)" != "$before" ] || fail "the upgrade to $to left the old agent running"
  expect_running "after the upgrade to $to"
  # "version" ends with the usage status, 2.
  ran=$("$root/usr/bin/ostrel-agent" version 2>&1 || true)
  [ "${ran#Version }" != "$ran" ] || fail "the agent of $to does not run: $ran"
done
grep -qx '#ostrel.server.port=6601' "$root/usr/share/doc/ostrel-agent/examples/ostrel.conf" \
  || fail "the upgrade did not bring the new reference"
echo "-- package check passed"
