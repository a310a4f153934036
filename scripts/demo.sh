#!/usr/bin/env bash
# Builds the agent and shows what it does on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target ostrel-agent
./build/ostrel-agent version || true
