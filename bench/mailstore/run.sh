#!/usr/bin/env bash
# Mail store benchmark: stored messages per second with every message synced (4 KB and 100 KB, 1 and 8
# writers), syncs per stored message, and the listing time of a 10,000-message mailbox.
# Not run by CI.
#
#   bench/mailstore/run.sh [seconds per run] [messages in the listed mailbox]
#
# The store lives in a fresh folder on the file system of $BENCH_DIR (default: the build folder), since
# sync costs depend on the disk under it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF >/dev/null
cmake --build "$build" --target kx_mail >/dev/null
libs=$(find "$build" -name 'libkx_*.a' | sort)
g++ -std=c++20 -O2 -I"$top" "$top/bench/mailstore/mailstore_bench.cpp" -o "$build/mailstore_bench" \
    -Wl,--wrap=fsync,--wrap=fdatasync -Wl,--start-group $libs -Wl,--end-group -pthread
home=$(mktemp -d "${BENCH_DIR:-$build}/mailstore-bench.XXXXXX")
trap 'rm -rf "$home"' EXIT
echo "store folder: $home ($(df -T "$home" | awk 'NR==2 {print $2}'))"
"$build/mailstore_bench" "$home" "${1:-3}" "${2:-10000}"
