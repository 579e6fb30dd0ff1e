#!/usr/bin/env bash
# Installs what is missing, builds, installs the program into dist/ of the
# checkout and starts it on the embedded engine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
dist=${QRV_DIST:-$root/dist}
cmake --install "$root/build" --prefix "$dist" >/dev/null
# The embedded engine is chosen by this marker beside the program.
ln -sf "$(ldconfig -p | awk '/libfbclient.so.2 /{print $NF; exit}')" "$dist/libfbembed.so"
mkdir -p "$dist/Database"
if [ ! -f "$dist/qrv-deploy.ini" ]; then
  cp "$root/data/qrv-deploy.ini.example" "$dist/qrv-deploy.ini"
  chmod 600 "$dist/qrv-deploy.ini"
  echo "Written $dist/qrv-deploy.ini (first administrator: ADMIN / the password in that file)."
fi
export FIREBIRD_LOCK=${FIREBIRD_LOCK:-$dist/.fblock}
mkdir -p "$FIREBIRD_LOCK"
[ "${QRV_NO_START:-0}" = 1 ] && exit 0
exec "$dist/qrv" "$@"
