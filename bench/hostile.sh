#!/usr/bin/env bash
# Hostile clients against the engine and nginx and lighttpd, each serving the
# same files on loopback. The engine's side is portico-serve with its own
# defences at their defaults (deadlines for a request's head and body, send
# and read time-outs, a connection limit); the peers run as compare.sh runs
# them (bench/peers.sh).
#
#   bench/hostile.sh [BUILD_DIR]        (default build/bench, made if needed)
#
# Attacks, each for HOSTILE_SECONDS against one server at a time:
#   slow headers      slowhttptest -H: HOSTILE_HEADERS connections, each
#                     sending a header line every HOSTILE_INTERVAL seconds
#   slow body         slowhttptest -B: HOSTILE_BODIES POST connections, each
#                     sending a few bytes of its body every HOSTILE_INTERVAL
#                     seconds
#   slow reader       slowhttptest -X: HOSTILE_READERS connections fetching
#                     100 MiB through a window of 1 to 512 bytes, reading 5
#                     bytes a second
#   idle              HOSTILE_IDLE connections that send nothing
#   few descriptors   every server restarted with HOSTILE_FDS descriptors
#                     (ulimit -n, and the peers' own settings to match), then
#                     HOSTILE_STARVED connections that send nothing
# Each attack's connections are all opened in its first second.
#
# Figures for each server and attack:
#   answered          a legitimate client's fetches of a 1 KiB file, one
#                     every half second while the attack lasts (curl, on a
#                     connection of its own, 5 s at most), answered with the
#                     whole file, of those tried
#   median            the answered fetches' median time, ms
#   threads, descriptors and resident memory
#                     the server's, before the attack, the highest seen
#                     during it and 5 s after it ended; summed over all the
#                     server's processes
#
# HOSTILE_SECONDS (30), HOSTILE_HEADERS (1000), HOSTILE_INTERVAL (10),
# HOSTILE_BODIES (1000), HOSTILE_READERS (500), HOSTILE_IDLE (3000),
# HOSTILE_FDS (256), HOSTILE_STARVED (400).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
seconds=${HOSTILE_SECONDS:-30}
headers=${HOSTILE_HEADERS:-1000}
interval=${HOSTILE_INTERVAL:-10}
bodies=${HOSTILE_BODIES:-1000}
readers=${HOSTILE_READERS:-500}
idle=${HOSTILE_IDLE:-3000}
fds=${HOSTILE_FDS:-256}
starved=${HOSTILE_STARVED:-400}

source "$root/bench/peers.sh"
setup portico-serve

servers=(serve nginx lighttpd)
declare -A label=([serve]=portico-serve [nginx]=nginx [lighttpd]=lighttpd)

# start NAME [FDS]: the server, answering.
start() {
  "start_$1" "${2:-}"
  check_serving "$1"
}
stop() {
  kill "${pid[$1]}" 2>/dev/null || true
  wait "${pid[$1]}" 2>/dev/null || true
  unset "pid[$1]"
}

# sample NAME: the server's threads, open descriptors and resident KiB.
sample() {
  local descriptors=0 p
  for p in $(processes "$1"); do
    descriptors=$((descriptors + $(ls "/proc/$p/fd" 2>/dev/null | wc -l)))
  done
  echo "$(status_total "$1" Threads) $descriptors $(rss_kib "$1")"
}

# legitimate URL: a fetch every half second for $seconds; a line per fetch:
# status, bytes, seconds.
legitimate() {
  for _ in $(seq $((2 * seconds))); do
    curl -s -o /dev/null --max-time 5 -w '%{http_code} %{size_download} %{time_total}\n' "$1" &
    sleep 0.5
  done
  wait
}

# Per "attack server": the legitimate fetches answered, their median and the
# three figures before, during and after.
declare -A answered median before during after

# attack NAME ATTACK COMMAND...: runs COMMAND, the attack, against server NAME
# for $seconds with the legitimate client beside it.
attack() {
  local s=$1 name=$2 key="$2 $1" peak=(0 0 0) now i
  echo "$name: $s" >&2
  shift 2
  before[$key]=$(sample "$s")
  launch attack "$@"
  sleep 1
  if ! kill -0 "${pid[attack]}" 2>/dev/null; then
    echo "hostile.sh: $name against $s ended within its first second:" >&2
    sed 's/\x1b\[[0-9;]*m//g; /^$/d' "$work/attack.log" | tail -n 2 | awk 1 >&2
  fi
  launch legitimate legitimate "$(url "$s" 1k.bin)"
  while kill -0 "${pid[legitimate]}" 2>/dev/null; do
    read -ra now <<<"$(sample "$s")"
    for i in 0 1 2; do peak[i]=$(max "${peak[i]}" "${now[i]}"); done
    sleep 0.5
  done
  wait "${pid[legitimate]}" || true
  unset "pid[legitimate]"
  stop attack
  during[$key]=${peak[*]}
  sleep 5
  after[$key]=$(sample "$s")
  answered[$key]=$(awk '$1 == 200 && $2 == 1024 { n++ } END { print n + 0 " / " NR }' "$work/legitimate.log")
  median[$key]=$(awk '$1 == 200 && $2 == 1024 { print $3 * 1000 }' "$work/legitimate.log" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else printf "%.1f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
}

for s in "${servers[@]}"; do start "$s"; done

# An attacker is stopped once the legitimate client is done, and ends by
# itself after $bound seconds should this script not get there.
bound=$((seconds + 10))
slow=(slowhttptest -l "$bound")
for s in "${servers[@]}"; do
  attack "$s" headers "${slow[@]}" -H -c "$headers" -r "$headers" -i "$interval" -u "$(url "$s" 1k.bin)"
done
for s in "${servers[@]}"; do
  attack "$s" body "${slow[@]}" -B -c "$bodies" -r "$bodies" -i "$interval" -u "$(url "$s" 1k.bin)"
done
for s in "${servers[@]}"; do
  attack "$s" reader "${slow[@]}" -X -c "$readers" -r "$readers" -w 1 -y 512 -n 1 -z 5 -u "$(url "$s" 100m.bin)"
done
for s in "${servers[@]}"; do
  attack "$s" idle python3 "$root/bench/clients.py" idle "${port[$s]}" "$idle" "$bound"
done
for s in "${servers[@]}"; do
  stop "$s"
  start "$s" "$fds"
  attack "$s" starved python3 "$root/bench/clients.py" idle "${port[$s]}" "$starved" "$bound"
done

# triple KEY FIELD: one figure before / during / after.
triple() {
  local b d a
  read -ra b <<<"${before[$1]}"
  read -ra d <<<"${during[$1]}"
  read -ra a <<<"${after[$1]}"
  echo "${b[$2]} / ${d[$2]} / ${a[$2]}"
}
declare -A title=(
  [headers]="slow headers ($headers connections, a line every $interval s)"
  [body]="slow body ($bodies connections, a piece every $interval s)"
  [reader]="slow reader ($readers connections, 100 MiB each)"
  [idle]="idle ($idle connections)"
  [starved]="$fds descriptors, idle ($starved connections)"
)
echo
echo "| attack | server | answered / tried | median ms | threads before / during / after | descriptors before / during / after | resident KiB before / during / after |"
echo "|---|---|---|---|---|---|---|"
for a in headers body reader idle starved; do
  for s in "${servers[@]}"; do
    key="$a $s"
    echo "| ${title[$a]} | ${label[$s]} | ${answered[$key]} | ${median[$key]} | $(triple "$key" 0) | $(triple "$key" 1) | $(triple "$key" 2) |"
  done
done
