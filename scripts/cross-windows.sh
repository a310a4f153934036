#!/usr/bin/env bash
# Compiles the portable core library for Windows with mingw-w64 (compile only).
set -euo pipefail
cd "$(dirname "$0")/.."
# Header-only views of the portable third-party headers, without glibc's.
stage=build-mingw/include
mkdir -p "$stage"
# (Debian keeps curl's headers in the multiarch include directory.)
for d in nlohmann re2 curl; do
  for base in /usr/include /usr/include/x86_64-linux-gnu; do
    if [ -e "$base/$d" ]; then ln -sfn "$base/$d" "$stage/$d"; break; fi
  done
done
cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DOSTREL_CORE_ONLY=ON \
      -DOSTREL_EXTRA_INCLUDES="$PWD/$stage" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-mingw -j"${JOBS:-$(nproc)}"
