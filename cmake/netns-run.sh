#!/usr/bin/env bash
# Runs a test that binds the program's fixed port, 127.0.0.1:6582, in a
# network namespace of its own, so that it passes while something else on
# this machine listens there (the program itself, say):
#
#   netns-run.sh PROGRAM [ARGS...]
#
# The namespace has a loopback interface and nothing else. As root it is a
# plain network namespace; otherwise one inside a user namespace, where the
# system allows unprivileged ones. It comes with a mount namespace in which
# Wine's server directory is empty: a Windows program's sockets are made by
# the wineserver, not by the program, so a Windows test needs a wineserver
# started inside the namespace (on the same prefix); it is stopped when the
# test ends.
#
# Where no namespace can be made the test runs as it is when the port is free,
# and is skipped when the port is taken: exit status 77 (the tests'
# SKIP_RETURN_CODE), with the reason on standard output.
#
# ctest uses it as the launcher (or in front of the cross-compiling emulator)
# of test executables some of whose cases need the port; the cases of such an
# executable that do not are registered with PORTICO_OWN_NETWORK=0 and run
# directly. Listing an executable's GoogleTest cases runs directly too.
set -u

readonly port=6582 skip_status=77

if [[ "${1:-}" == --inside ]]; then
  shift
  # ip(8) when it is there; otherwise the same flag set through the socket
  # interface.
  if command -v ip >/dev/null 2>&1; then
    ip link set lo up || exit 1
  else
    python3 -c '
import fcntl, socket, struct
s = socket.socket()
req = struct.pack("16sH22x", b"lo", 0)  # struct ifreq
flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, req))[1]  # SIOCGIFFLAGS
fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))   # SIOCSIFFLAGS, IFF_UP
' || exit 1
  fi
  # Wine keeps its servers' sockets in /run/user/UID/wine when that
  # directory exists: an empty one here, so that a Windows test starts its
  # own wineserver (the one of its prefix outside answers from outside).
  runtime_dir="/run/user/$(id -u)"
  if [[ -d "$runtime_dir" ]]; then
    mount -t tmpfs -o mode=700 portico-run "$runtime_dir" || exit 1
  else
    mkdir -p /run/user && mount -t tmpfs -o mode=755 portico-run /run/user &&
      mkdir -m 700 "$runtime_dir" || exit 1
  fi
  "$@"
  status=$?
  if compgen -G "$runtime_dir/wine/server-*" >/dev/null; then
    for wineserver in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
      if [[ -x "$wineserver" ]]; then
        "$wineserver" -k >/dev/null 2>&1
        "$wineserver" -w >/dev/null 2>&1
        break
      fi
    done
  fi
  exit "$status"
fi

if [[ $# -eq 0 ]]; then
  echo "usage: netns-run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

own_network="${PORTICO_OWN_NETWORK:-1}"
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && own_network=0
done
if [[ "$own_network" == 0 ]]; then
  exec "$@"
fi

if [[ $(id -u) -eq 0 ]]; then
  namespace=(unshare --net --mount)
else
  namespace=(unshare --user --map-root-user --net --mount)
fi
# Try it first, so that a system that refuses says why before the test runs.
if reason=$("${namespace[@]}" true 2>&1); then
  # exec: ctest's time-out then ends the namespace's processes with the test.
  exec "${namespace[@]}" "${BASH_SOURCE[0]}" --inside "$@"
fi

# No namespace: the test can still run when the port is free.
if ! timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
  exec "$@"
fi
echo "SKIPPED: 127.0.0.1:$port is in use on this machine and no network namespace" \
     "of its own can be made for this test (${namespace[*]}: ${reason:-refused})"
exit "$skip_status"
