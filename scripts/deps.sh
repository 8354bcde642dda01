#!/usr/bin/env bash
# Installs the Debian 12 packages that Portico needs:
#   deps.sh        building and testing it (every configuration of
#                  scripts/test.sh)
#   deps.sh run    building and running the program only
#   deps.sh bench  the test set, and the peers and the load generators of
#                  bench/compare.sh and bench/hostile.sh
# Does nothing (and needs no network) when everything is already installed.
set -euo pipefail

# Building and running the program.
run_packages=(
  cmake                        # >= 3.25
  ninja-build
  g++
  libfltk1.3-dev               # the program's window on Linux, linked from its
  libx11-dev                   # ... static archive, with the X libraries FLTK
  libxext-dev                  # ... was built with (fltk-config --ldstaticflags)
  libxft-dev
  libxrender-dev
  libxfixes-dev
  libxcursor-dev
  libxinerama-dev
  libfontconfig-dev
  fonts-wqy-microhei           # Chinese glyphs for the program's message box
)
# Testing it, on top of those.
test_packages=(
  googletest                   # sources in /usr/src/googletest, built by the project
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  g++-mingw-w64-x86-64-posix   # Windows cross compiler, posix thread model
  mingw-w64-x86-64-dev         # Windows headers and import libraries
  wine64                       # runs the Windows test executables
  clang                        # the fuzz targets (libFuzzer) ...
  libclang-rt-dev              # ... and its run-time with the sanitizers
  llvm                         # llvm-symbolizer: source lines in the fuzzers' reports
  python3                      # summarises the test results
  curl
  iproute2                     # the fixed-port tests' own network namespace (cmake/netns-run.sh)
  xvfb                         # the end-to-end tests: an X server each,
  xauth
  xdotool                      # ... a mouse to press the button,
  x11-utils                    # ... xwininfo,
  imagemagick                  # ... screenshots,
  python3-xlib                 # ... closing a window as a window manager does,
  chromium                     # ... a browser,
  wget                         # ... and a second download tool that resumes
)
bench=0
case "${1:-}" in
  "")    packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  run)   packages=("${run_packages[@]}") ;;
  bench) bench=1
         packages=("${run_packages[@]}" "${test_packages[@]}" nginx lighttpd wrk slowhttptest) ;;
  *)     echo "usage: deps.sh [run|bench]" >&2
         exit 2 ;;
esac
if [[ $# -gt 1 ]]; then
  echo "usage: deps.sh [run|bench]" >&2
  exit 2
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    missing+=("$pkg")
  fi
done

if (( ${#missing[@]} == 0 )); then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "deps.sh: missing packages (${missing[*]}) and neither root nor sudo available" >&2
  exit 1
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine64 alone runs 64-bit console programs: no i386 architecture, no wine32,
# none of the desktop libraries Wine recommends.
log=$(mktemp)
# The web servers are installed to be started by the benchmark only: no
# service starts at installation (policy-rc.d refuses every start).
policy=/usr/sbin/policy-rc.d
own_policy=0
cleanup() {
  rm -f "$log"
  if (( own_policy )); then "${sudo[@]}" rm -f "$policy"; fi
}
trap cleanup EXIT
if (( bench )) && [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  own_policy=1
  "${sudo[@]}" chmod 755 "$policy"
fi
if ! { "${sudo[@]}" apt-get update -q &&
       "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "deps.sh: installation failed" >&2
  exit 1
fi
echo "deps.sh: done"
