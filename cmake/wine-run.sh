#!/usr/bin/env bash
# Runs a Windows console program under Wine for ctest (the cross-compiling
# emulator of the Windows build): wine-run.sh program.exe [args...]
#
# Uses $WINEPREFIX if set (scripts/test.sh makes a throw-away one), otherwise
# Wine's default prefix.
set -o pipefail

wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [[ -n "$candidate" && -x "$candidate" ]]; then
    wine="$candidate"
    break
  fi
done
if [[ -z "$wine" ]]; then
  echo "wine-run.sh: Wine not found (install wine64: scripts/deps.sh)" >&2
  exit 127
fi

export WINEDEBUG="${WINEDEBUG:--all}"

for arg in "$@"; do
  if [[ "$arg" == --gtest_list_tests ]]; then
    # The Windows C run-time writes "\r\n"; ctest would otherwise read the
    # carriage returns into the test names.
    "$wine" "$@" | tr -d '\r'
    exit
  fi
done
# exec, so that ctest's time-out ends the test program itself.
exec "$wine" "$@"
