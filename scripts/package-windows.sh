#!/usr/bin/env bash
# Packages the Windows agent with a sample configuration and a short README, twice:
# build-windows/ostrel-agent-windows-x64.zip to unpack by hand, and
# build-windows/ostrel-agent-<version>-x64.msi (packaging/ostrel-agent.wxs, built with wixl)
# for msiexec and the deployment tools that drive it. Needs build-windows/ostrel-agent.exe
# (built by scripts/build-windows.sh); without it there is nothing to package and the script
# says so.
#   bash scripts/package-windows.sh [BUILD_DIR]      (default: build-windows)
#   OSTREL_MSI_VERSION=x.y.z   another version for the MSI (an upgrade test), default the agent's
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-windows}
exe=$BUILD/ostrel-agent.exe
if [ ! -f "$exe" ]; then
  echo "package-windows: $exe is missing; build it first (scripts/build-windows.sh)" >&2
  exit 1
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/ostrel-agent.exe"
# Windows editors expect CRLF line ends.
sed 's/$/\r/' packaging/ostrel.conf > "$stage/ostrel.conf"
sed 's/$/\r/' packaging/README-windows.txt > "$stage/README-windows.txt"
zip_path=$(cd "$BUILD" && pwd)/ostrel-agent-windows-x64.zip
rm -f "$zip_path"
(cd "$stage" && zip -q -X "$zip_path" ostrel-agent.exe ostrel.conf README-windows.txt)
echo "$zip_path"

# The MSI. Each version is its own product (a code derived from the version) of one upgrade
# family, so that installing a newer one replaces the older one.
version=${OSTREL_MSI_VERSION:-$(sed -n 's/.*kAgentVersion = "\([0-9.]*\)".*/\1/p' src/agent/version.h)}
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID("0B54FDDF-474B-44BF-BAC0-724D72998A76"), sys.argv[1])).upper())' "$version")
msi_path=$(cd "$BUILD" && pwd)/ostrel-agent-$version-x64.msi
cp packaging/ostrel-agent.wxs "$stage/"
rm -f "$msi_path"
(cd "$stage" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -o "$msi_path" ostrel-agent.wxs)
echo "$msi_path"
