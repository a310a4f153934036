#!/usr/bin/env bash
# The interface counters of a host with many interfaces: a private network namespace (with
# its own sysfs) holding N ifb interfaces besides lo, and BM_HostInterfaceCounters in it,
# through the netlink dump and through the sysfs files.
#   sudo bash bench/interfaces_netns.sh [N]      (default 500; needs root and the ifb driver)
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-500}
[ -x build/ostrel-bench ] || { echo "interfaces_netns: build/ostrel-bench is needed (-DOSTREL_BENCH=ON)" >&2; exit 2; }
exec unshare --net --mount sh -c '
  mount -t sysfs sysfs /sys
  i=0
  while [ "$i" -lt "$1" ]; do ip link add "ifb$i" type ifb; i=$((i + 1)); done
  ./build/ostrel-bench --benchmark_filter=BM_HostInterfaceCounters
' sh "$N"
