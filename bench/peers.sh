# shellcheck shell=bash
# The servers of bench/compare.sh and bench/hostile.sh, sourced by both after
# they set $root (the source tree) and $build (the build directory): the
# engine's build, a folder of files to serve, nginx and lighttpd over the
# same files, and the figures read from their processes. The peers run with
# what they ship plus sendfile, no access log, and the program's two extra
# response headers, and serve the whole file system; portico-serve serves
# the folder itself.

declare -A port pid

# setup TARGET...: installs the peers and the load generators, builds the
# engine's TARGETs in $build, raises the descriptor limit for the many
# connections and makes $work, holding 1k.bin and 100m.bin, removed on exit
# with every process still in $pid.
setup() {
  bash "$root/scripts/deps.sh" bench
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DPORTICO_BUILD_TESTS=OFF -DPORTICO_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null

  # The files, readable by the peers' unprivileged workers.
  work=$(mktemp -d "/tmp/portico-$(basename "$0" .sh).XXXXXX")
  chmod 755 "$work"
  trap stop_all EXIT
  head -c 1024 /dev/urandom >"$work/1k.bin"
  head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/100m.bin"
  chmod 644 "$work"/*.bin
  ulimit -n 65536 2>/dev/null || true
}

stop_all() {
  local p
  for p in "${pid[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pid[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# launch NAME COMMAND...: starts a process in the background, its output in
# $work/NAME.log.
launch() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  pid[$name]=$!
}

# start_serve [FDS], start_nginx [FDS], start_lighttpd [FDS]: the server on a
# free port; with FDS, held to that many descriptors by the process limit and,
# for a peer, by its own settings to match (a worker's connections;
# lighttpd's own limit, half of which are connections).
start_serve() {
  port[serve]=$(free_port)
  launch serve ${1:+with_fds "$1"} "$build/portico-serve" --quiet --port "${port[serve]}" "$work"
}

start_nginx() {
  local fds=${1:-}
  port[nginx]=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;${fds:+ worker_rlimit_nofile $fds;}
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections ${fds:-4096}; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:${port[nginx]};
    root /;
    add_header X-Content-Type-Options nosniff;
    add_header Content-Security-Policy sandbox;
  }
}
EOF
  launch nginx ${fds:+with_fds "$fds"} nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
}

start_lighttpd() {
  local fds=${1:-16384}
  port[lighttpd]=$(free_port)
  cat >"$work/lighttpd.conf" <<EOF
server.document-root = "/"
server.bind = "127.0.0.1"
server.port = ${port[lighttpd]}
server.errorlog = "$work/lighttpd-error.log"
server.max-fds = $fds
server.max-connections = $((fds / 2))
server.max-keep-alive-requests = 65535
server.modules += ("mod_setenv")
setenv.add-response-header = ("X-Content-Type-Options" => "nosniff",
                              "Content-Security-Policy" => "sandbox")
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
EOF
  launch lighttpd ${1:+with_fds "$fds"} lighttpd -D -f "$work/lighttpd.conf"
}

# with_fds N COMMAND...: runs COMMAND with at most N descriptors open.
with_fds() {
  ulimit -n "$1"
  shift
  exec "$@"
}

# portico-serve serves the folder itself, the others the whole file system.
path() { if [[ $1 == serve* ]]; then echo "/$2"; else echo "$work/$2"; fi; }
url() { echo "http://127.0.0.1:${port[$1]}$(path "$1" "$2")"; }

# check_serving NAME...: every server named answers, and with the file's
# bytes, or the script ends.
check_serving() {
  local s ok
  for s in "$@"; do
    ok=0
    for _ in $(seq 50); do
      if curl -sf -o "$work/check" "$(url "$s" 1k.bin)" 2>/dev/null && cmp -s "$work/check" "$work/1k.bin"; then
        ok=1
        break
      fi
      sleep 0.1
    done
    if (( ! ok )); then
      echo "$(basename "$0"): $s does not serve the file" >&2
      cat "$work"/*.log "$work"/nginx/*.log 2>/dev/null >&2 || true
      exit 1
    fi
  done
}

# All processes of a server: the one started and its children.
processes() { echo "${pid[$1]}" $(pgrep -P "${pid[$1]}" || true); }
# status_total NAME FIELD: a figure of /proc/PID/status (VmRSS in KiB,
# Threads) summed over the server's processes.
status_total() {
  local total=0 p n
  for p in $(processes "$1"); do
    n=$(awk -v field="$2:" '$1 == field { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}
rss_kib() { status_total "$1" VmRSS; }
# cpu_ticks NAME: the processor time (user and system, in clock ticks) the
# server's processes have used.
cpu_ticks() {
  local total=0 p
  for p in $(processes "$1"); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
