#!/usr/bin/env bash
# route_bench.sh: one full route on this machine. velmora-cast sends its synthetic stream (video
# of about 2 Mbit/s at 30 samples a second, audio at 50) on 127.0.0.1 to one route of 40
# velmora-watch viewers, which relay it to one another; after the viewers' 5-second buffer the
# run is measured for a fixed window. It runs once per loss rate: by default with a clean
# network and with 2% of every datagram the viewers send dropped (acknowledgements, relays,
# joins). velmora-cast has no impairment of its own, so the server's datagrams to the heads are
# never dropped.
#
# Figures per run:
#  - share of the stream each viewer played: played / (played + lost) per stream, from its last
#    line; "lost" counts the samples the server numbered between the first and the last sample
#    the viewer played that it never played, so the denominator is what the server sent over
#    that viewer's own playing window;
#  - CPU seconds per viewer over the window (utime + stime from /proc), and the server's;
#  - the server's bytes sent (its --stats line printed just before the viewers stop) over the
#    mean bytes one viewer received: 1 means the route costs the server one copy of the
#    stream, however many viewers it has;
#  - how busy the whole machine was in the window, since the viewers share its cores with
#    whatever else runs.
#
# It builds nothing: build the programs first (cmake --build BUILD_DIR --target velmora-cast
# velmora-watch).
#
# usage: bench/route_bench.sh [BUILD_DIR] [--viewers N] [--window SECONDS] [--losses "0 0.02"]
set -euo pipefail

build=build
viewers=40
window=20
losses="0 0.02"
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
while [[ $# -gt 0 ]]; do
  case $1 in
    --viewers) viewers=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --losses) losses=$2; shift 2 ;;
    *) echo "route_bench: unknown option $1" >&2; exit 2 ;;
  esac
done
cast=$build/bin/velmora-cast
watch=$build/bin/velmora-watch
for program in "$cast" "$watch"; do
  [[ -x $program ]] || { echo "route_bench: $program is missing; build it first" >&2; exit 2; }
done

readonly fps=30 audio_fps=50
readonly sample_bytes=8333  # 2e6 bit/s / 8 / 30 samples
readonly buffer_seconds=5
ticks_per_second=$(getconf CLK_TCK)
readonly ticks_per_second

work=$(mktemp -d "${TMPDIR:-/tmp}/route-bench.XXXXXX")
# Ends whatever this script started and is still running: its own background jobs, by process
# id only.
cleanup() {
  local pid
  for pid in $(jobs -p); do signal_own KILL "$pid"; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Sends `signal` to `pid` only while that process still runs one of the two programs: the shell
# reaps its jobs by itself, and a process id may then belong to someone else.
signal_own() {
  local exe
  exe=$(readlink "/proc/$2/exe" 2>/dev/null) || return 0
  if [[ $exe == "$(realpath "$cast")" || $exe == "$(realpath "$watch")" ]]; then
    kill -"$1" "$2" 2>/dev/null || true
  fi
}

# utime + stime of a process, in clock ticks; 0 once it is gone.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  # Fields after the command name, which is in parentheses and may hold spaces.
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}

# Busy and total clock ticks of the whole machine so far (every core), from /proc/stat.
machine_ticks() {
  awk '/^cpu / { total = 0; for (i = 2; i <= NF; i++) total += $i; print total - $5 - $6, total }' \
    /proc/stat
}

# Waits up to `limit` seconds for a line of `file` to match `pattern`; gives up early when the
# process `pid` that writes it has ended.
wait_for_line() {
  local file=$1 pattern=$2 limit=$3 pid=$4
  local deadline=$((SECONDS + limit))
  until grep -qE "$pattern" "$file" 2>/dev/null; do
    ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

run() {
  local loss=$1
  local dir=$work/loss-$loss
  mkdir -p "$dir"
  local port cast_pid=
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    "$cast" --synthetic --bind 127.0.0.1 --port "$port" --routes 1 \
      --clients-per-route "$viewers" --fps "$fps" --sample-bytes "$sample_bytes" \
      --audio-fps "$audio_fps" --stats >"$dir/cast.out" 2>"$dir/cast.err" &
    cast_pid=$!
    if wait_for_line "$dir/cast.out" '^t=' 10 "$cast_pid"; then break; fi
    wait "$cast_pid" 2>/dev/null || true  # the port was taken: try another
    cast_pid=
  done
  [[ -n $cast_pid ]] || { echo "route_bench: velmora-cast did not start" >&2; exit 1; }
  local cast_command="$cast --synthetic --bind 127.0.0.1 --port $port --routes 1"
  cast_command+=" --clients-per-route $viewers --fps $fps --sample-bytes $sample_bytes"
  cast_command+=" --audio-fps $audio_fps --stats"

  # A viewer whose one MediaTypesRequest (or its reply) was lost gives up at once, as every
  # client does; it is started again with the next seed, as a person would try again.
  local watch_pids=() seeds=() i restarts=0
  start_viewer() {
    local i=$1 impair=()
    if [[ $loss != 0 ]]; then impair=(--impair "drop=$loss,seed=${seeds[i]}"); fi
    "$watch" "127.0.0.1:$port" --quiet "${impair[@]}" >"$dir/watch-$i.out" \
      2>"$dir/watch-$i.err" &
    watch_pids[i]=$!
  }
  for ((i = 1; i <= viewers; i++)); do
    seeds[i]=$i
    start_viewer "$i"
  done
  local watch_example="$watch 127.0.0.1:$port --quiet"
  if [[ $loss != 0 ]]; then watch_example+=" --impair drop=$loss,seed=S"; fi
  local deadline=$((SECONDS + 60))
  until grep -q "clients=\\[$viewers\\]" "$dir/cast.out"; do
    if ((SECONDS >= deadline)) || ! kill -0 "$cast_pid" 2>/dev/null; then
      echo "route_bench: the server did not place all $viewers viewers" >&2
      tail -n 3 "$dir/cast.out" >&2
      exit 1
    fi
    for ((i = 1; i <= viewers; i++)); do
      # It printed why it gave up; it has ended or is about to.
      if [[ -s $dir/watch-$i.err ]]; then
        mv "$dir/watch-$i.err" "$dir/watch-$i.err.$restarts"
        wait "${watch_pids[i]}" 2>/dev/null || true
        seeds[i]=$((seeds[i] + viewers))
        restarts=$((restarts + 1))
        start_viewer "$i"
      fi
    done
    sleep 0.2
  done
  sleep "$buffer_seconds"

  # The measured window.
  local load_before cpu_start=() cast_start pid machine_start
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  machine_start=$(machine_ticks)
  for ((i = 1; i <= viewers; i++)); do cpu_start[i]=$(cpu_ticks "${watch_pids[i]}"); done
  cast_start=$(cpu_ticks "$cast_pid")
  sleep "$window"
  local load_during cpu_used=() cast_used machine_busy
  load_during=$(cut -d' ' -f1-3 /proc/loadavg)
  machine_busy=$(awk -v start="$machine_start" -v end="$(machine_ticks)" 'BEGIN {
    split(start, a, " "); split(end, b, " ")
    printf "%.0f", 100 * (b[1] - a[1]) / (b[2] - a[2]) }')
  for ((i = 1; i <= viewers; i++)); do
    cpu_used+=($(($(cpu_ticks "${watch_pids[i]}") - cpu_start[i])))
  done
  cast_used=$(($(cpu_ticks "$cast_pid") - cast_start))

  # The viewers stop right after a progress line of the server, so that the bytes it counted
  # and the bytes they counted end at nearly the same moment (a viewer whose LeaveNotice is
  # lost stays in the route, and the server goes on sending to it).
  local lines_before cast_last cast_bytes
  lines_before=$(grep -c '^t=' "$dir/cast.out")
  deadline=$((SECONDS + 5))
  while (($(grep -c '^t=' "$dir/cast.out") == lines_before && SECONDS < deadline)); do
    sleep 0.01
  done
  local failures=0 status
  for pid in "${watch_pids[@]}"; do signal_own INT "$pid"; done
  cast_last=$(grep '^t=' "$dir/cast.out" | tail -n 1)
  cast_bytes=$(sed -E 's/.* bytes=([0-9]+).*/\1/' <<<"$cast_last")
  for pid in "${watch_pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    ((status == 0)) || failures=$((failures + 1))
  done
  signal_own INT "$cast_pid"
  wait "$cast_pid" || true

  echo
  echo "== loss $loss on what the viewers send; $viewers viewers in one route; window ${window}s"
  echo "server: $cast_command"
  echo "viewer: $watch_example   (S = 1..$viewers; a viewer that got no reply started again" \
    "with S + $viewers: $restarts times)"
  echo "server's line as the viewers stopped: $cast_last"
  echo "machine: $(nproc) cores, ${machine_busy}% busy in the window (everything running on it);" \
    "load average ${load_before} before the window, ${load_during} at its end"
  for ((i = 1; i <= viewers; i++)); do
    grep '^velmora-watch: video' "$dir/watch-$i.out" || echo "velmora-watch: no last line"
  done | awk -v viewers="$viewers" -v failures="$failures" -v cast_bytes="$cast_bytes" \
    -v cast_cpu="$cast_used" -v hz="$ticks_per_second" -v window="$window" \
    -v cpu="${cpu_used[*]}" '
    function share(played, lost) { return played + lost > 0 ? played / (played + lost) : 0 }
    {
      # velmora-watch: video N, audio M samples played; lost X video, Y audio; D duplicates;
      # B damaged; received R bytes, relayed S bytes
      if (NF < 20) { missing++; next }
      v = $3 + 0; a = $5 + 0; lv = $9 + 0; la = $11 + 0
      sv = share(v, lv); sa = share(a, la)
      if (n == 0 || sv < minv) minv = sv
      if (n == 0 || sa < mina) mina = sa
      if (n == 0 || sv > maxv) maxv = sv
      if (n == 0 || sa > maxa) maxa = sa
      sumv += sv; suma += sa
      dups += $13; damaged += $15; received += $18; relayed += $21
      n++
    }
    END {
      if (n == 0) { print "no viewer printed its last line"; exit 1 }
      split(cpu, used, " ")
      for (k in used) { c = used[k] / hz; total += c; if (c > maxc) maxc = c; if (minc == "" || c < minc) minc = c }
      printf "share of the stream played: video min %.4f mean %.4f max %.4f; audio min %.4f mean %.4f max %.4f\n",
             minv, sumv / n, maxv, mina, suma / n, maxa
      printf "viewers: %d of %d reported, %d exited non-zero, %d damaged samples, %d duplicates dropped\n",
             n, viewers, failures, damaged, dups
      printf "CPU per viewer over %ds: mean %.2f s (min %.2f, max %.2f), %.1f%% of one core; server %.2f s\n",
             window, total / n, minc, maxc, 100 * total / n / window, cast_cpu / hz
      printf "all %d viewers and the server together: %.0f%% of one core\n",
             n, 100 * (total + cast_cpu / hz) / window
      printf "bytes: server sent %d, one viewer received %.0f on average, relayed %.0f: ratio %.3f\n",
             cast_bytes, received / n, relayed / n, cast_bytes / (received / n)
    }'
}

for loss in $losses; do run "$loss"; done
