#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export FIREBIRD_LOCK=${FIREBIRD_LOCK:-$(mktemp -d /tmp/qrv-fblock.XXXXXX)}
cd "$root/build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
