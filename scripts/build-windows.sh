#!/usr/bin/env bash
# Builds the Windows agent with mingw-w64: build-windows/ostrel-agent.exe, fully static, and
# build-windows/ostrel-agent-windows-x64.zip (the exe, a sample ostrel.conf, README-windows.txt).
# With --tests it also builds build-windows/ostrel-tests.exe (the unit tests that do
# not need Linux). Third-party libraries for Windows (RE2 from Debian's source package,
# GoogleTest from /usr/src/googletest) are built once into build-windows/deps.
# Idempotent: a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
JOBS=${JOBS:-$(nproc)}
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

bash scripts/install-deps.sh

deps=$root/build-windows/deps
toolchain=$root/cmake/mingw-w64.cmake
mkdir -p "$deps"

# RE2: Debian's source (with Debian's patches), the generated tables rebuilt from
# /usr/share/unicode, built with the mingw toolchain.
if [ ! -f "$deps/re2/lib/libre2.a" ]; then
  echo "-- building RE2 for Windows"
  rm -rf "$deps/src-re2" && mkdir -p "$deps/src-re2"
  (cd "$deps/src-re2" && apt-get source -qq re2 >/dev/null 2>&1 || { apt-get update -qq && apt-get source -qq re2 >/dev/null; })
  re2src=$(find "$deps/src-re2" -mindepth 1 -maxdepth 1 -type d -name 're2-*' | head -n1)
  (cd "$re2src" && make -s REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc >/dev/null)
  cmake -S "$re2src" -B "$deps/build-re2" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRE2_BUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/re2" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$deps/build-re2" -j"$JOBS" >/dev/null
  cmake --install "$deps/build-re2" >/dev/null
fi

# GoogleTest from Debian's googletest sources.
if [ "$tests" = ON ] && [ ! -f "$deps/gtest/lib/libgtest.a" ]; then
  echo "-- building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$deps/build-gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/gtest" -DCMAKE_INSTALL_LIBDIR=lib \
        -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/build-gtest" -j"$JOBS" >/dev/null
  cmake --install "$deps/build-gtest" >/dev/null
fi

# Header-only views of the portable third-party headers, without glibc's.
stage=$root/build-windows/include
mkdir -p "$stage"
ln -sfn /usr/include/nlohmann "$stage/nlohmann"

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DOSTREL_TESTS="$tests" -DOSTREL_WINDOWS_DEPS="$deps" -DOSTREL_EXTRA_INCLUDES="$stage" >/dev/null
cmake --build build-windows -j"$JOBS" --target ostrel-agent
echo "built build-windows/ostrel-agent.exe"
# The zip an operator downloads: the executable, a sample configuration, a short README.
bash scripts/package-windows.sh build-windows
if [ "$tests" = ON ]; then
  cmake --build build-windows -j"$JOBS" --target ostrel-tests
  echo "built build-windows/ostrel-tests.exe"
fi
