#!/usr/bin/env bash
# Builds the Debian package of the agent (CPack), checks it with lintian, and installs it
# into a scratch root with dpkg to check files, owners, modes and the maintainer scripts,
# without touching this system (the scripts run chrootless against DPKG_ROOT, with
# stand-ins for systemctl and the deb-systemd helpers).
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
  lintian --fail-on error --suppress-tags no-manual-page "$deb"
  # dpkg must own the files it installs: as another user, run the check under fakeroot.
  if [ "$(id -u)" -ne 0 ]; then
    exec fakeroot -- env OSTREL_SCRATCH_ONLY=1 OSTREL_DEB="$deb" bash "$0" "$BUILD"
  fi
  export OSTREL_DEB="$deb"
fi
deb=$OSTREL_DEB

echo "-- install into a scratch root"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/run/systemd/system" "$scratch/bin"
touch "$root/var/lib/dpkg/status"
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$scratch" > "$scratch/bin/$tool"
  chmod 0755 "$scratch/bin/$tool"
done
dpkg_root() {
  # The scratch root has none of the dependencies: dpkg's complaints about them are kept
  # out of the way unless dpkg fails.
  PATH="$scratch/bin:$PATH" dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends "$@" \
    >/dev/null 2>"$scratch/dpkg.err" || { cat "$scratch/dpkg.err" >&2; exit 1; }
}
fail() { echo "package check failed: $*" >&2; exit 1; }
expect_mode() {  # path owner:group mode
  [ -e "$root/$1" ] || fail "/$1 is missing"
  got=$(stat -c '%U:%G %a' "$root/$1")
  [ "$got" = "$2 $3" ] || fail "/$1 is $got, expected $2 $3"
}
called() { grep -qx "$1" "$scratch/calls" 2>/dev/null; }

dpkg_root -i "$deb"
expect_mode usr/bin/ostrel-agent root:root 755
expect_mode etc/ostrel/ostrel.conf root:root 600
expect_mode lib/systemd/system/ostrel-dazez.service root:root 644
expect_mode var/log/ostrel root:root 750
expect_mode usr/share/doc/ostrel-agent/copyright root:root 644
unit=$root/lib/systemd/system/ostrel-dazez.service
for line in 'Environment="OSTREL_HOME=/etc/ostrel"' 'WorkingDirectory=/etc/ostrel' \
            'Environment="OSTREL_LOG_DIR=/var/log/ostrel"' 'ExecStart="/usr/bin/ostrel-agent"' \
            'ReadWritePaths="-/etc/ostrel"' 'ReadWritePaths="-/var/log/ostrel"' 'Restart=on-failure'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
grep -q '^ */etc/ostrel/ostrel.conf ' <(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}\n' ostrel-agent) \
  || fail "/etc/ostrel/ostrel.conf is not a conffile"
grep -q '^[a-z]' "$root/etc/ostrel/ostrel.conf" && fail "ostrel.conf sets a key; every key should be commented"
called "deb-systemd-helper enable ostrel-dazez.service" || fail "postinst did not enable the unit"
called "deb-systemd-invoke restart ostrel-dazez.service" && fail "postinst started the agent without a license"

# With a license configured, configuring the package starts the agent.
echo "license=0123456789abcdef0123456789abcdef" >> "$root/etc/ostrel/ostrel.conf"
DPKG_ROOT=$root PATH="$scratch/bin:$PATH" sh "$root/var/lib/dpkg/info/ostrel-agent.postinst" configure 0.1.0 >/dev/null
called "deb-systemd-invoke restart ostrel-dazez.service" || fail "postinst did not start the licensed agent"

# Purge stops the agent and removes the configuration and the logs.
touch "$root/var/log/ostrel/error.log"
dpkg_root --purge ostrel-agent
called "deb-systemd-invoke stop ostrel-dazez.service" || fail "prerm did not stop the agent"
for gone in usr/bin/ostrel-agent etc/ostrel var/log/ostrel lib/systemd/system/ostrel-dazez.service; do
  [ ! -e "$root/$gone" ] || fail "/$gone is left after purge"
done
echo "-- package check passed"
