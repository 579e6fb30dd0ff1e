#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# The users' locale: numbers and dates must come out the same under it.
export LC_ALL=it_IT.UTF-8
locale -a 2>/dev/null | grep -qi '^it_IT\.utf-\?8$' || { echo "The it_IT.UTF-8 locale is missing (scripts/install-deps.sh makes it)." >&2; exit 1; }
export FIREBIRD_LOCK=${FIREBIRD_LOCK:-$(mktemp -d /tmp/qrv-fblock.XXXXXX)}
cd "$root/build"
# A program that fails is run once more on its own, so that a failure due
# only to the load of the parallel run shows apart from a real one; a second
# failure fails the run.
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@" || ctest --output-on-failure --rerun-failed
