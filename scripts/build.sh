#!/usr/bin/env bash
# Configures and builds into build/ (BUILD_DIR to change it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
# Line tables only, compressed: a backtrace still names files and lines, and
# the hundred test programs (each with the static layers inside) take under a
# gigabyte instead of eight, which a machine with little disk left cannot hold.
flags="-O2 -g1 -gz -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--compress-debug-sections=zlib >/dev/null
cmake --build "$build" -j "$jobs"
