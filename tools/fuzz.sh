#!/usr/bin/env bash
# The fuzz targets of tests/fuzz/, built with clang into build-fuzz/ (or $KVR_FUZZ_BUILD_DIR).
#
#   tools/fuzz.sh build             configure once and build every target; each writes its seeds
#   tools/fuzz.sh check [RUNS]      the test command's short run: every target replays its
#                                   regression inputs, then runs RUNS executions (default 2000)
#                                   from its seeds with a fixed random seed (not the targets
#                                   listed in tests/fuzz/open-faults.txt); KVR_JOBS targets at
#                                   a time; fails when any target fails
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
# No reader needs a single allocation this large for an input of a few kilobytes: one counts as a
# fault (a size taken from the input and trusted).
malloc_limit_mb=64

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

# Executions of a target in the short run, a few seconds to half a minute each under the
# sanitizers: script_execution compiles and runs two programs per input (about a tenth of a second
# each), script_compiler compiles each input twice in a fresh manager (about a tenth of a second),
# so they make fewer.
runs_of() {
  case $1 in
    script_execution) echo 40 ;;
    script_compiler) echo $(($2 / 8)) ;;
    *) echo "$2" ;;
  esac
}

# The short run of one target; its report goes to $2, its outcome is the status.
check_one() {
  local name=$1 log=$2 runs=$3 bin=$build/fuzz/fuzz_$1 work open status=0 start=$SECONDS
  work=$(mktemp -d)
  local limits=(-rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit_mb")
  {
    if [ -d "$regressions/$name" ] && [ -n "$(ls -A "$regressions/$name")" ]; then
      if ! "$bin" "${limits[@]}" "$regressions/$name"/* >"$work/log" 2>&1; then
        echo "fuzz: $name FAILED on a regression input"; tail -n 40 "$work/log"; status=1
      fi
    fi
    open=$(awk -v t="$name" '$1 == t { $1 = ""; print substr($0, 2) }' "$root/tests/fuzz/open-faults.txt")
    if [ -n "$open" ]; then
      echo "fuzz: $name short run skipped, open fault: $open"
    elif ! "$bin" -runs="$(runs_of "$name" "$runs")" -seed=1 "${limits[@]}" -timeout=60 -artifact_prefix="$work/" \
        "$work" "$build/fuzz-corpus/$name" >"$work/log" 2>&1; then
      echo "fuzz: $name FAILED"; tail -n 40 "$work/log"; status=1
    else
      echo "fuzz: $name passed ($(grep -o 'Done [0-9]* runs' "$work/log" || echo "$runs runs"), $((SECONDS - start)) s)"
    fi
  } >"$log"
  rm -rf "$work"
  return $status
}

# Every target's short run, KVR_JOBS (default: all cores) at a time; the reports come in target order.
check() {
  local runs=${1:-2000} failed=0 name logs pids=() names=() i=0 jobs=${KVR_JOBS:-$(nproc)}
  logs=$(mktemp -d)
  for name in $(targets); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    check_one "$name" "$logs/$name" "$runs" &
    pids+=($!); names+=("$name")
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed=1
    cat "$logs/${names[$i]}"
  done
  rm -rf "$logs"
  [ ${#names[@]} -gt 0 ] || { echo "fuzz: no targets built in $build/fuzz"; failed=1; }
  return $failed
}

campaign() {
  local name=$1 seconds=$2 jobs=${3:-1}
  local bin=$build/fuzz/fuzz_$name
  [ -x "$bin" ] || { echo "fuzz: no target $name (tools/fuzz.sh list)" >&2; exit 2; }
  mkdir -p "$build/fuzz-work/$name" "$build/fuzz-artifacts/$name"
  local flags=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit_mb" -timeout=30 -print_final_stats=1
               -artifact_prefix="$build/fuzz-artifacts/$name/")
  # libFuzzer's fork mode: JOBS worker processes; a crash is saved and the campaign goes on.
  flags+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  # New inputs go into the first folder, the work corpus; seeds and regressions are only read.
  local dirs=("$build/fuzz-work/$name" "$build/fuzz-corpus/$name")
  [ -d "$regressions/$name" ] && dirs+=("$regressions/$name")
  cd "$build/fuzz-artifacts/$name"
  exec nice -n 19 "$bin" "${flags[@]}" "${dirs[@]}"
}

case "${1:-}" in
  build) build_targets ;;
  check) build_targets; check "${2:-}" ;;
  list) targets ;;
  ""|-h|--help) sed -n '2,15p' "$0"; exit 2 ;;
  *) [ $# -ge 2 ] || { sed -n '2,15p' "$0"; exit 2; }; campaign "$1" "$2" "${3:-1}" ;;
esac
