#!/usr/bin/env bash
# Long fuzzing of one target, outside CI: scripts/fuzz-long.sh TARGET HOURS
# (HOURS may be a fraction, e.g. 0.25). Runs at the lowest priority on one core
# with the target's dictionary (fuzz/dicts/TARGET.dict) and seeds, keeps its
# corpus in build-fuzz/corpus/TARGET, and prints the executions done. Crashes,
# leaks and allocations over the limits leave their input in build-fuzz/.
#
#   TARGET: collector_decode_fuzz handshake_fuzz heartbeat_fuzz properties_fuzz
#           read_value_fuzz to_pack_fuzz (any fuzz/*_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz-long.sh TARGET HOURS" >&2
  exit 2
fi
TARGET=$1
HOURS=$2
[ -f "fuzz/$TARGET.cpp" ] || {
  echo "fuzz-long: no fuzz/$TARGET.cpp" >&2
  exit 2
}
SECONDS_TOTAL=$(python3 -c "print(max(1, int(float('$HOURS') * 3600)))")

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
    -DOSTREL_TESTS=OFF >/dev/null
fi
nice -n 19 cmake --build build-fuzz -j"${JOBS:-2}" --target "$TARGET" >/dev/null

corpus=build-fuzz/corpus/$TARGET
mkdir -p "$corpus"
args=(-max_total_time="$SECONDS_TOTAL" -rss_limit_mb=256 -malloc_limit_mb=64 -print_final_stats=1
      -artifact_prefix=build-fuzz/ -detect_leaks=1)
[ -f "fuzz/dicts/$TARGET.dict" ] && args+=(-dict="fuzz/dicts/$TARGET.dict")
seeds=()
[ -d "fuzz/seeds/$TARGET" ] && seeds=("fuzz/seeds/$TARGET")
log=build-fuzz/$TARGET.long.log
echo "fuzz-long: $TARGET for $SECONDS_TOTAL s, log $log"
status=0
ASAN_OPTIONS=quarantine_size_mb=16 nice -n 19 "build-fuzz/$TARGET" "${args[@]}" "$corpus" "${seeds[@]}" \
  > "$log" 2>&1 || status=$?
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz-long: $TARGET failed (status $status)"
  exit 1
fi
echo "fuzz-long: $TARGET clean"
