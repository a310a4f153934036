#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and quiet when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-dev             # libFuzzer targets and sanitizers
  lld                               # links the agent's steady code together (cmake/agent-function-order.txt)
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  zlib1g-dev                        # the text-hash benchmark compares against zlib's crc32
  nettle-dev                        # AES (Nettle, with AES-NI)
  libre2-dev                        # patterns with linear-time matching
  libcurl4-openssl-dev              # HTTP client
  libc-ares-dev                     # name lookups with a deadline that cancels (c-ares)
  nlohmann-json3-dev                # JSON
  libsystemd-dev                    # the journal (event-log source) and D-Bus (service states)
  systemd-journal-remote            # tests build real journal files from export text
  g++-mingw-w64-x86-64-posix        # the Windows agent (mingw-w64, posix threads)
  dpkg-dev unicode-data             # RE2 for Windows from Debian's source package
  wine wine64 libgnutls30           # the Windows agent and its tests run under Wine in CI
  iproute2 procps                   # ss, free, ps for the host cross-checks
  systemd                           # systemd-analyze verifies the unit that install writes
  lintian fakeroot                  # checks the Debian package; dpkg into a scratch root as non-root
  zip                               # the Windows package
  wixl                              # the Windows installer (MSI) from a WiX source
  libcpp-httplib-dev                # the collector's /metrics endpoint for Prometheus
  prometheus                        # promtool checks the collector's metrics; a test receives its remote write
  libprotobuf-dev protobuf-compiler # the collector's remote-write WriteRequest (protoc, lite runtime)
  libsnappy-dev                     # snappy compression of the remote-write body
  curl                              # the demo scrapes the collector's metrics
  python3                           # the soak run's report, the fuzz dictionaries
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# RE2 for Windows is built from Debian's own source package, so apt needs a deb-src entry.
src_list=/etc/apt/sources.list.d/ostrel-deb-src.sources
added_src=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    | $SUDO tee "$src_list" >/dev/null
  added_src=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$added_src" -eq 1 ] && $SUDO apt-get update -qq
  exit 0
fi

echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
