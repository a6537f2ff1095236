#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the game on the bundled data folder.
# Extra arguments go to the game.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KVR_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" --target kelvaros
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-game: no display (DISPLAY is not set). Start the game from a desktop session, or under a" >&2
  echo "virtual X server: xvfb-run -s '-screen 0 1280x1024x24' bash tools/run-game.sh" >&2
  exit 1
fi
exec "$build/bin/kelvaros" "$@"
