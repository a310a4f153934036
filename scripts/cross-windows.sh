#!/usr/bin/env bash
# Compiles the portable core library for Windows with mingw-w64 (compile only).
set -euo pipefail
cd "$(dirname "$0")/.."
# Header-only views of the portable third-party headers, without glibc's.
stage=build-mingw/include
mkdir -p "$stage"
for d in nlohmann re2 curl; do
  [ -e "/usr/include/$d" ] && ln -sfn "/usr/include/$d" "$stage/$d"
done
cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DOSTREL_CORE_ONLY=ON \
      -DOSTREL_EXTRA_INCLUDES="$PWD/$stage" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-mingw -j"${JOBS:-$(nproc)}"
