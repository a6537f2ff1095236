#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the game on the bundled data folder.
# Extra arguments go to the game.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KVR_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" kelvaros
exec "$build/bin/kelvaros" "$@"
