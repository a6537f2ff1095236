#!/usr/bin/env bash
# The fuzz targets of tests/fuzz/, built with clang into build-fuzz/ (or $KVR_FUZZ_BUILD_DIR).
#
#   tools/fuzz.sh build             configure once and build every target; each writes its seeds
#   tools/fuzz.sh check [RUNS]      the test command's short run: every target replays its
#                                   regression inputs, then runs RUNS executions (default 2000)
#                                   from its seeds with a fixed random seed (not the targets
#                                   listed in tests/fuzz/open-faults.txt)
#   tools/fuzz.sh TARGET SECONDS [JOBS]
#                                   a campaign on one target (name without "fuzz_") with JOBS
#                                   workers (default 1), at low priority: the corpus grows in
#                                   build-fuzz/fuzz-work/TARGET, crashes, leaks, timeouts and
#                                   out-of-memory inputs land in build-fuzz/fuzz-artifacts/TARGET/
#   tools/fuzz.sh list              the target names
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KVR_FUZZ_BUILD_DIR:-$root/build-fuzz}
regressions=$root/tests/fuzz/regressions
export QT_QPA_PLATFORM=offscreen
# Leaks fail a run; UBSan reports abort it (the targets are built without recovery).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build_targets() {
  if [ ! -f "$build/build.ninja" ]; then
    CC=${KVR_FUZZ_CC:-clang-14} CXX=${KVR_FUZZ_CXX:-clang++-14} cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_FUZZ=ON -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCH=OFF >/dev/null
  fi
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  cmake --build "$build" -j "${KVR_JOBS:-$(nproc)}" --target kvr_fuzz_all
}

targets() {
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && basename "$f" | sed 's/^fuzz_//'
  done
}

# Executions of a target in the short run: script_execution compiles and runs two programs per
# input, about a second under the sanitizers, so it makes 40.
runs_of() {
  case $1 in
    script_execution) echo 40 ;;
    *) echo "$2" ;;
  esac
}

check() {
  local runs=${1:-2000} failed=0 name bin work open
  for name in $(targets); do
    bin=$build/fuzz/fuzz_$name
    work=$(mktemp -d)
    if [ -d "$regressions/$name" ] && [ -n "$(ls -A "$regressions/$name")" ]; then
      if ! "$bin" -rss_limit_mb=2048 "$regressions/$name"/* >"$work/log" 2>&1; then
        echo "fuzz: $name FAILED on a regression input"; tail -n 40 "$work/log"; failed=1
      fi
    fi
    open=$(awk -v t="$name" '$1 == t { $1 = ""; print substr($0, 2) }' "$root/tests/fuzz/open-faults.txt")
    if [ -n "$open" ]; then
      echo "fuzz: $name short run skipped, open fault: $open"
    elif ! "$bin" -runs="$(runs_of "$name" "$runs")" -seed=1 -rss_limit_mb=2048 -timeout=60 -artifact_prefix="$work/" \
        "$work" "$build/fuzz-corpus/$name" >"$work/log" 2>&1; then
      echo "fuzz: $name FAILED"; tail -n 40 "$work/log"; failed=1
    else
      echo "fuzz: $name passed ($(grep -o 'Done [0-9]* runs' "$work/log" || echo "$runs runs"))"
    fi
    rm -rf "$work"
  done
  return $failed
}

campaign() {
  local name=$1 seconds=$2 jobs=${3:-1}
  local bin=$build/fuzz/fuzz_$name
  [ -x "$bin" ] || { echo "fuzz: no target $name (tools/fuzz.sh list)" >&2; exit 2; }
  mkdir -p "$build/fuzz-work/$name" "$build/fuzz-artifacts/$name"
  # A single allocation above 512 MiB counts as a fault: no reader needs that much for one input.
  local flags=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 -print_final_stats=1
               -artifact_prefix="$build/fuzz-artifacts/$name/")
  # libFuzzer's fork mode: JOBS worker processes; a crash is saved and the campaign goes on.
  flags+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  # New inputs go into the first folder, the work corpus; seeds and regressions are only read.
  local dirs=("$build/fuzz-work/$name" "$build/fuzz-corpus/$name")
  [ -d "$regressions/$name" ] && dirs+=("$regressions/$name")
  cd "$build/fuzz-artifacts/$name"
  exec nice "$bin" "${flags[@]}" "${dirs[@]}"
}

case "${1:-}" in
  build) build_targets ;;
  check) build_targets; check "${2:-}" ;;
  list) targets ;;
  ""|-h|--help) sed -n '2,14p' "$0"; exit 2 ;;
  *) [ $# -ge 2 ] || { sed -n '2,14p' "$0"; exit 2; }; campaign "$1" "$2" "${3:-1}" ;;
esac
