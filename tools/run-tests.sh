#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Tests that need a display run
# under an Xvfb server that this script starts and stops; GL tests render headless through EGL.
# Extra arguments go to ctest (for example -L gl, or -R core/). Then the fuzz stage: the fuzz targets
# are built with clang in build-fuzz/, replay their regression inputs and make a short run each
# (tools/fuzz.sh check); KVR_FUZZ_CHECK=0 leaves it out. The command fails when either stage fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KVR_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
# A private display number, so parallel runs and a desktop session do not collide.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
    if [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "run-tests: Xvfb :$n did not start; tests that need a display will fail" >&2
    fi
    export DISPLAY=":$n"
    break
  fi
done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export LIBGL_ALWAYS_SOFTWARE=1
status=0
(cd "$build" && ctest --output-on-failure -j "${KVR_TEST_JOBS:-$(nproc)}" "$@") || status=$?
[ "$status" -eq 0 ] || echo "run-tests: the tests FAILED (ctest status $status)" >&2
if [ "${KVR_FUZZ_CHECK:-1}" != 0 ]; then
  if ! bash "$root/tools/fuzz.sh" check; then
    echo "run-tests: the fuzz check FAILED (tools/fuzz.sh check: a target crashed, leaked, or replayed a regression input badly; see above)" >&2
    status=1
  fi
fi
exit "$status"
