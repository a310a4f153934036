#!/usr/bin/env bash
# Zips the Windows agent with a sample configuration and a short README:
# build-windows/ostrel-agent-windows-x64.zip. Needs build-windows/ostrel-agent.exe (built by
# scripts/build-windows.sh); without it there is nothing to package and the script says so.
#   bash scripts/package-windows.sh [BUILD_DIR]      (default: build-windows)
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
