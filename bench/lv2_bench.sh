#!/usr/bin/env bash
# lv2bench of the stereo LV2 plug-in beside bench_core, 512-frame blocks, in a
# release build. Prints lv2bench's seconds per run and bench_core's figures;
# the plug-in's run should cost at most 10 % more per frame.
#   bench/lv2_bench.sh [build folder, default build-release]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target tarnvel_lv2_bundle bench_core >/dev/null
frames=4800000
echo "lv2bench, $frames frames in blocks of 512:"
LV2_PATH="$PWD/$dir/lib/lv2" lv2bench -b 512 -n "$frames" urn:hollowfen:tarnvel:2-2
echo "bench_core:"
"$dir/bench/bench_core" --benchmark_filter='BM_ProcessBuffers/512'
