#!/usr/bin/env bash
# Builds and runs every test: Release, AddressSanitizer+UBSan, the fuzz targets
# for a bounded time, and the Windows stage (the agent built with mingw-w64 and run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTREL_BENCH=ON >/dev/null
cmake --build build -j"$JOBS"
(cd build && ctest --output-on-failure -j"$JOBS")

echo "== Soak, short: outages, hostile-server faults, configuration churn (3 min)"
# The short soak prints its table and fails the run when a row fails (the 30-minute soak
# is run by hand: bash scripts/soak.sh).
bash scripts/soak.sh 3

echo "== Debian package: lintian and an install into a scratch root"
bash scripts/package-deb.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$JOBS")

echo "== Fuzz targets (${FUZZ_SECONDS}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF >/dev/null
fuzz_targets=$(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//')
cmake --build build-fuzz -j"$JOBS" --target $fuzz_targets
for f in build-fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  dict=()
  [ -f "fuzz/dicts/$name.dict" ] && dict=(-dict="fuzz/dicts/$name.dict")
  echo "-- $name"
  # A small quarantine: the memory limit is for the code under test, not for the
  # sanitizer's store of freed blocks (256 MiB by default).
  status=0
  ASAN_OPTIONS=quarantine_size_mb=16 "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=256 -malloc_limit_mb=64 \
       -print_final_stats=0 -artifact_prefix=build-fuzz/ "${dict[@]}" "$corpus" "${seeds[@]}" > "build-fuzz/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 80 "build-fuzz/$name.log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 3 "build-fuzz/$name.log"
done

echo "== Windows: the agent and its unit tests under Wine, against the collector of build/"
bash scripts/test-windows.sh
echo "== all tests passed"
