#!/usr/bin/env bash
# Builds Portico and runs every test in five configurations:
#   release  Linux, g++, CMAKE_BUILD_TYPE=Release            (build/release)
#   asan     Linux, AddressSanitizer + UndefinedBehaviorSanitizer,
#            LeakSanitizer on                                 (build/asan)
#   tsan     Linux, ThreadSanitizer                           (build/tsan)
#   win      Windows cross build (mingw-w64), run under Wine  (build/win)
#   fuzz     Linux, clang, the libFuzzer targets: each replays its committed
#            inputs and fuzzes for PORTICO_FUZZ_SECONDS (60)  (build/fuzz)
# Each configuration registers every GoogleTest case with ctest; the counts
# come from ctest's JUnit reports. The last line is the total over all of them:
#   N passed, N failed
# Exit status is non-zero if anything failed to configure, build or pass.
#
# Environment: PORTICO_JOBS (parallel jobs, default: number of cores),
# PORTICO_CONFIGS (subset to run, default "release asan tsan win fuzz"),
# PORTICO_FUZZ_SECONDS (how long each fuzz target explores, default 60),
# PORTICO_BUILD_DIR (where the build directories go, default build/; use
# another one when two people run the tests in one work tree at once).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 1

jobs="${PORTICO_JOBS:-$(nproc 2>/dev/null || echo 2)}"
configs="${PORTICO_CONFIGS:-release asan tsan win fuzz}"
build_root="${PORTICO_BUILD_DIR:-$root/build}"
mkdir -p "$build_root" && build_root="$(cd "$build_root" && pwd)" || exit 1

if ! bash "$root/scripts/deps.sh"; then
  echo "test.sh: installing dependencies failed"
  echo "0 passed, 1 failed"
  exit 1
fi

total_passed=0
total_failed=0
exit_status=0
summary_lines=()

# Counts the test cases in a ctest JUnit report: prints "passed failed skipped".
junit_counts() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
passed = failed = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status", "")
    if status == "run":
        passed += 1
    elif status == "fail":
        failed += 1
    else:  # notrun (GTEST_SKIP) or disabled
        skipped += 1
print(passed, failed, skipped)
PY
}

# Prints the end of a log, for a step that failed.
show_log() {
  echo "---- last 150 lines of $1 ----"
  tail -n 150 "$1"
  echo "---- end of $1 ----"
}

# run_config NAME "ENV=VALUE ..." CMAKE-ARGS...
run_config() {
  local name="$1" test_env="$2"
  shift 2
  local dir="$build_root/$name"
  local start=$SECONDS
  mkdir -p "$dir"
  rm -f "$dir/junit.xml"

  echo "=== $name: configure"
  if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
    show_log "$dir/configure.log"
    config_done "$name" 0 1 0 $((SECONDS - start)) "configure failed"
    return
  fi

  echo "=== $name: build (log: $dir/build.log)"
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    show_log "$dir/build.log"
    config_done "$name" 0 1 0 $((SECONDS - start)) "build failed"
    return
  fi
  local built=$((SECONDS - start))

  if [[ "$name" == win ]] && ! wine_start; then
    config_done "$name" 0 1 0 $((SECONDS - start)) "Wine could not start"
    return
  fi

  echo "=== $name: test (log: $dir/ctest.log)"
  local rc repeat=()
  # Under Wine every system call of every test process goes through one
  # shared wineserver, which now and then stalls a process for seconds or
  # ends one before its first line of output. A case that fails there is run
  # once more; the summary names each case that needed it.
  [[ "$name" == win ]] && repeat=(--repeat until-pass:2)
  # Passing cases are only in the log; failures, their output and the
  # ctest summary are shown.
  env $test_env ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${repeat[@]}" \
      --no-tests=ignore --output-junit "$dir/junit.xml" 2>&1 |
    tee "$dir/ctest.log" |
    grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' |
    grep -v -E '^ *Start +[0-9]+: '
  rc=${PIPESTATUS[0]}

  [[ "$name" == win ]] && wine_stop

  local passed=0 failed=0 skipped=0 note=""
  if [[ -f "$dir/junit.xml" ]]; then
    read -r passed failed skipped < <(junit_counts "$dir/junit.xml")
  fi
  if (( rc != 0 && failed == 0 )); then
    # ctest failed without a failing case to show for it (a test executable
    # that could not list its tests, a crash before any case ran, ...).
    failed=1
    note="ctest exited with status $rc"
  fi
  local timing="build ${built}s, tests $((SECONDS - start - built))s" rerun
  rerun=$(passed_when_run_again "$dir/ctest.log" "$dir/junit.xml")
  [[ -n "$rerun" ]] && timing+="; passed when run again: $rerun"
  config_done "$name" "$passed" "$failed" "$skipped" $((SECONDS - start)) "${note:-$timing}"
}

# The cases that failed once in a ctest log and passed in the end (JUnit).
passed_when_run_again() {
  [[ -f "$2" ]] || return 0
  python3 - "$1" "$2" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
failed_once = set(re.findall(r"Test +#\d+: (\S+) \.*\*\*\*(?:Failed|Timeout|Exception)", open(sys.argv[1]).read()))
passed = {c.get("name") for c in ET.parse(sys.argv[2]).getroot().iter("testcase") if c.get("status") == "run"}
print(" ".join(sorted(failed_once & passed)))
PY
}

config_done() {
  local name="$1" passed="$2" failed="$3" skipped="$4" seconds="$5" note="$6"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  (( failed > 0 )) && exit_status=1
  summary_lines+=("$(printf '%-8s %5d passed, %d failed, %d skipped  (%ss; %s)' \
    "$name:" "$passed" "$failed" "$skipped" "$seconds" "$note")")
}

# --- Wine: a throw-away prefix per run, removed afterwards -----------------
wine_bin=/usr/lib/wine/wine64
wineserver_bin=/usr/lib/wine/wineserver64
[[ -x "$wineserver_bin" ]] || wineserver_bin=/usr/lib/wine/wineserver
wine_prefix=""

wine_start() {
  wine_prefix="$(mktemp -d /tmp/portico-wine.XXXXXX)" || return 1
  export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEARCH=win64
  export HOME="${HOME:-/tmp}"
  unset DISPLAY WAYLAND_DISPLAY
  echo "=== win: creating Wine prefix $wine_prefix"
  # Keep one wineserver for the whole run instead of one per test process.
  "$wineserver_bin" -p >/dev/null 2>&1
  if ! "$wine_bin" wineboot --init >"$build_root/win/wineboot.log" 2>&1; then
    show_log "$build_root/win/wineboot.log"
    wine_stop
    return 1
  fi
}

wine_stop() {
  [[ -n "$wine_prefix" ]] || return 0
  WINEPREFIX="$wine_prefix" "$wineserver_bin" -k >/dev/null 2>&1
  WINEPREFIX="$wine_prefix" "$wineserver_bin" -w >/dev/null 2>&1
  rm -rf "$wine_prefix"
  wine_prefix=""
  unset WINEPREFIX
}
trap wine_stop EXIT

for config in $configs; do
  case "$config" in
    release)
      run_config release "" -DCMAKE_BUILD_TYPE=Release
      ;;
    asan)
      run_config asan \
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" \
        -DCMAKE_BUILD_TYPE=Debug -DPORTICO_SANITIZE=ON
      ;;
    tsan)
      run_config tsan "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1" \
        -DCMAKE_BUILD_TYPE=Debug -DPORTICO_TSAN=ON
      ;;
    win)
      # A Windows process cannot set its own time zone, so the test command
      # fixes it: Wine takes the zone from TZ. Half an hour off a whole hour
      # and east of Greenwich, so local-time conversions are really tested.
      run_config win "TZ=<+0530>-5:30" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
      ;;
    fuzz)
      # Only the fuzz targets: the unit tests run under the sanitizers in
      # asan already. Optimised, with debug information for the reports.
      run_config fuzz "ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DPORTICO_FUZZ=ON -DPORTICO_FUZZ_SECONDS="${PORTICO_FUZZ_SECONDS:-60}" \
        -DPORTICO_BUILD_TESTS=OFF -DPORTICO_BUILD_BENCH=OFF
      ;;
    *)
      echo "test.sh: unknown configuration '$config'"
      config_done "$config" 0 1 0 0 "unknown configuration"
      ;;
  esac
done

echo
echo "=== summary"
for line in "${summary_lines[@]}"; do
  echo "$line"
done
echo "${total_passed} passed, ${total_failed} failed"
exit "$exit_status"
