#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and quiet when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-dev             # libFuzzer targets and sanitizers
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  zlib1g-dev                        # the text-hash benchmark compares against zlib's crc32
  libssl-dev                        # AES (libcrypto)
  libre2-dev                        # patterns with linear-time matching
  libcurl4-openssl-dev              # HTTP client
  nlohmann-json3-dev                # JSON
  libsystemd-dev                    # the journal (event-log source) and D-Bus (service states)
  systemd-journal-remote            # tests build real journal files from export text
  g++-mingw-w64-x86-64-posix        # Windows cross-compile check of the core
  iproute2 procps                   # ss, free, ps for the host cross-checks
  python3                           # the soak run's report, the fuzz dictionaries
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
