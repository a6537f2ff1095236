#!/usr/bin/env bash
# Configures (once) and builds the whole tree into build/ (or $KVR_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KVR_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja ${KVR_CMAKE_ARGS:-}
fi
# Let the compiler cache serve every clone and worktree of the tree: paths below the root are hashed
# relative to it.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=${KVR_JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs" "$@"
