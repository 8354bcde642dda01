#!/usr/bin/env bash
# Compares the engine with nginx and lighttpd serving the same files on
# loopback. The engine's side is examples/fileserver.cpp twice: as the
# program answers ("program": a connection per request, whatever the client
# asks), and with the server's KeepAlive on ("keep-alive on"); and
# portico-serve (keep-alive on, no access log), which admits only this
# user's programs, and once more with --any-local-user to show what that
# check costs. The peers run with what they
# ship plus sendfile, no access log, and the program's two extra response
# headers.
#
#   bench/compare.sh [BUILD_DIR]        (default build/bench, made if needed)
#
# Figures, each the best of BENCH_ROUNDS rounds taken in turn:
#   1 KiB, a connection per request   wrk, "Connection: close" (the program's
#                                     clients: curl, a script, a download);
#                                     also the server's processor time per
#                                     request, which a busy machine blurs
#                                     less than the rate
#   1 KiB, keep-alive                 wrk, BENCH_CONNECTIONS connections, and
#                                     again with BENCH_LOAD_CONNECTIONS
#   100 MiB download                  curl, one connection, MB/s
#   memory idle                       resident set after start-up and warm-up
#   memory under load                 highest resident set seen during wrk
#                                     with BENCH_LOAD_CONNECTIONS keep-alive
#                                     connections
#   memory per idle connection        what BENCH_LOAD_CONNECTIONS connections
#                                     that send nothing add, over their number
#   a burst of BENCH_BURST            seconds until that many connections,
#                                     opened back to back, are all answered
#   memory after a burst              what the resident set still holds over
#                                     idle 10 s after a burst of twice as many
#                                     connections has closed
# A server's memory is that of all its processes. The last columns are the
# engine's figures over the best peer's: above 1 is better for speed, below
# 1 is better for memory and time.
#
# BENCH_SECONDS (10) per wrk run, BENCH_ROUNDS (3), BENCH_CONNECTIONS (16),
# BENCH_LOAD_CONNECTIONS (256), BENCH_THREADS (wrk threads, 1),
# BENCH_BURST (1000), BENCH_SERVERS (all: program keepalive serve serve_any
# nginx lighttpd; a ratio needs a peer among them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-3}
connections=${BENCH_CONNECTIONS:-16}
load_connections=${BENCH_LOAD_CONNECTIONS:-256}
threads=${BENCH_THREADS:-1}
burst=${BENCH_BURST:-1000}

source "$root/bench/peers.sh"
setup portico_fileserver portico-serve

declare -A label=([program]="program" [keepalive]="keep-alive on" [serve]="portico-serve"
                  [serve_any]="portico-serve, any local user" [nginx]="nginx" [lighttpd]="lighttpd")
read -ra servers <<<"${BENCH_SERVERS:-program keepalive serve serve_any nginx lighttpd}"
engines=() peers=()
for s in "${servers[@]}"; do
  case $s in
    program) port[$s]=$(free_port); launch "$s" "$build/portico_fileserver" "${port[$s]}" ;;
    keepalive) port[$s]=$(free_port); launch "$s" "$build/portico_fileserver" --keep-alive "${port[$s]}" ;;
    serve) start_serve ;;
    serve_any)
      port[$s]=$(free_port)
      launch "$s" "$build/portico-serve" --quiet --any-local-user --port "${port[$s]}" "$work" ;;
    nginx) start_nginx ;;
    lighttpd) start_lighttpd ;;
    *) echo "compare.sh: no server called $s" >&2; exit 2 ;;
  esac
  if [[ $s == nginx || $s == lighttpd ]]; then peers+=("$s"); else engines+=("$s"); fi
done

# Every server must answer, and with the file's bytes.
check_serving "${servers[@]}"

# wrk's requests per second; errors it reports are shown on stderr.
# wrk_rate SERVER WRK-ARGS...: wrk's requests per second, then the
# processor time the server's processes spent per request (µs). Errors wrk
# reports are shown on stderr.
wrk_rate() {
  local server=$1 out before
  shift
  before=$(cpu_ticks "$server")
  out=$(wrk -t"$threads" "$@" 2>&1)
  if grep -q "Socket errors\|Non-2xx" <<<"$out"; then
    echo "compare.sh: wrk $*: $(grep "Socket errors\|Non-2xx" <<<"$out")" >&2
  fi
  awk -v t=$(( $(cpu_ticks "$server") - before )) -v hz="$(getconf CLK_TCK)" '
    / requests in / { cpu = t * 1e6 / hz / $1 }
    /^Requests\/sec:/ { rate = $2 }
    END { printf "%.0f %.1f\n", rate, cpu }' <<<"$out"
}

declare -A close close_cpu keepalive keepalive_load download idle load per_idle burst_time after_burst
for s in "${servers[@]}"; do
  wrk -t1 -c4 -d1s "$(url "$s" 1k.bin)" >/dev/null
  idle[$s]=$(rss_kib "$s")
done

# Connections that send nothing, and bursts of connections; once each, in
# turn, before the rounds.
for s in "${servers[@]}"; do
  echo "connections: $s" >&2
  coproc holder { python3 "$root/bench/clients.py" hold "${port[$s]}" "$load_connections"; }
  read -r _ <&"${holder[0]}"
  sleep 1
  per_idle[$s]=$(( ($(rss_kib "$s") - ${idle[$s]}) * 1000 / load_connections ))
  per_idle[$s]=$(awk -v v="${per_idle[$s]}" 'BEGIN { printf "%.1f", v / 1000 }')
  eval "exec ${holder[1]}>&-"
  wait "$holder_PID" || true
  burst_time[$s]=$(python3 "$root/bench/clients.py" burst "${port[$s]}" "$(path "$s" 1k.bin)" "$burst")
  python3 "$root/bench/clients.py" burst "${port[$s]}" "$(path "$s" 1k.bin)" $((2 * burst)) >/dev/null
  sleep 10
  after_burst[$s]=$(( $(rss_kib "$s") - ${idle[$s]} ))
done

for round in $(seq "$rounds"); do
  for s in "${servers[@]}"; do
    echo "round $round: $s" >&2
    read -r rate cpu < <(wrk_rate "$s" -c"$connections" -d"${seconds}s" -H "Connection: close" "$(url "$s" 1k.bin)")
    close[$s]=$(max "${close[$s]:-}" "$rate")
    close_cpu[$s]=$(min "${close_cpu[$s]:-}" "$cpu")
    read -r rate _ < <(wrk_rate "$s" -c"$connections" -d"${seconds}s" "$(url "$s" 1k.bin)")
    keepalive[$s]=$(max "${keepalive[$s]:-}" "$rate")
    read -r rate _ < <(wrk_rate "$s" -c"$load_connections" -d"${seconds}s" "$(url "$s" 1k.bin)")
    keepalive_load[$s]=$(max "${keepalive_load[$s]:-}" "$rate")
    rate=$(curl -s -o /dev/null -w '%{speed_download}' "$(url "$s" 100m.bin)")
    download[$s]=$(max "${download[$s]:-}" "$(awk -v r="$rate" 'BEGIN { printf "%.0f", r / 1e6 }')")
    wrk -t"$threads" -c"$load_connections" -d"${seconds}s" "$(url "$s" 1k.bin)" >/dev/null 2>&1 &
    wrk_pid=$!
    peak=0
    while kill -0 "$wrk_pid" 2>/dev/null; do
      peak=$(max "$peak" "$(rss_kib "$s")")
      sleep 0.2
    done
    wait "$wrk_pid" || true
    load[$s]=$(max "${load[$s]:-}" "$peak")
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
# figure label, unit, higher-is-better (1) or lower-is-better (0), values
row() {
  local label=$1 unit=$2 higher=$3
  local -n values=$4
  local best="" s
  for s in "${peers[@]}"; do
    if (( higher )); then best=$(max "$best" "${values[$s]}"); else best=$(min "$best" "${values[$s]}"); fi
  done
  printf '| %s |' "$label"
  for s in "${servers[@]}"; do printf ' %s %s |' "${values[$s]}" "$unit"; done
  for s in "${engines[@]}"; do printf ' %s |' "$(ratio "${values[$s]}" "$best")"; done
  echo
}
echo
printf '| figure |'
for s in "${servers[@]}"; do printf ' %s |' "${label[$s]}"; done
for s in "${engines[@]}"; do printf ' %s / best peer |' "${label[$s]}"; done
echo
printf '|---|'
for s in "${servers[@]}" "${engines[@]}"; do printf -- '---|'; done
echo
row "1 KiB, a connection per request" "req/s" 1 close
row "processor time per request, a connection per request" "µs" 0 close_cpu
row "1 KiB, keep-alive ($connections connections)" "req/s" 1 keepalive
row "1 KiB, keep-alive ($load_connections connections)" "req/s" 1 keepalive_load
row "100 MiB download" "MB/s" 1 download
row "memory idle" "KiB" 0 idle
row "memory under load ($load_connections connections)" "KiB" 0 load
row "memory per idle connection" "KiB" 0 per_idle
row "$burst connections opened back to back, all answered" "s" 0 burst_time
row "memory over idle 10 s after a burst of $((2 * burst))" "KiB" 0 after_burst
if [[ -n ${close[serve]:-} && -n ${close[serve_any]:-} ]]; then
  echo
  echo "The same-user check costs portico-serve $(awk -v a="${close[serve_any]}" -v b="${close[serve]}" \
    'BEGIN { printf "%.1f", (a - b) * 100 / a }') % of its connection-per-request rate, and" \
    "$(awk -v a="${close_cpu[serve_any]}" -v b="${close_cpu[serve]}" 'BEGIN { printf "%.1f", b - a }') µs" \
    "of processor time per request ($(awk -v a="${close_cpu[serve_any]}" -v b="${close_cpu[serve]}" \
    'BEGIN { printf "%.1f", (b - a) * 100 / a }') %)."
fi
