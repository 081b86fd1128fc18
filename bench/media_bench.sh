#!/usr/bin/env bash
# media_bench.sh: what broadcasting and watching a 720p H.264 + AAC file costs in CPU, side by
# side with GStreamer's own command-line pipelines doing the same demuxing and decoding, as the
# floor no implementation over GStreamer can go under.
#
# One run makes a clip (1280x720, 25 fps, H.264 at about 2 Mbit/s with a key frame every 2 s,
# AAC stereo; 20 s by default) in a temporary folder and measures, each in real time:
#  - broadcaster: velmora-cast --file --no-playback (file source, grabbers, broadcast engine; no
#    renderers) with one viewer joined, so that the engine really sends;
#  - broadcaster floor: gst-launch-1.0 filesrc ! qtdemux ! parsers ! fakesink sync=true;
#  - decoding viewer: velmora-watch --decode (receive engine, graph, decoders, null video
#    surface, silent audio) over the whole play time after its 5-second buffer;
#  - decoding floor: gst-launch-1.0 filesrc ! decodebin ! (videoconvert to BGRx) ! fakesink
#    sync=true, for both streams.
# Figures: CPU seconds (user + system, from the kernel's rusage of each process) divided by the
# wall seconds the process ran, i.e. the share of one core it used.
#
# It builds nothing: build the programs first (cmake --build BUILD_DIR --target velmora-cast
# velmora-watch).
#
# usage: bench/media_bench.sh [BUILD_DIR] [--seconds N]
set -euo pipefail

build=build
seconds=20
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
while [[ $# -gt 0 ]]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "media_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
cast=$build/bin/velmora-cast
watch=$build/bin/velmora-watch
for program in "$cast" "$watch"; do
  [[ -x $program ]] || { echo "media_bench.sh: $program is missing; build it first" >&2; exit 1; }
done
command -v gst-launch-1.0 >/dev/null || { echo "media_bench.sh: gst-launch-1.0 is missing (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
clip=$work/clip.mp4
frames=$((seconds * 25))
echo "making a ${seconds}s 720p H.264+AAC clip..."
gst-launch-1.0 -q mp4mux name=mux ! filesink location="$clip" \
  videotestsrc pattern=smpte num-buffers=$frames horizontal-speed=4 \
  ! video/x-raw,width=1280,height=720,framerate=25/1,format=I420 \
  ! x264enc bitrate=2000 key-int-max=50 tune=zerolatency speed-preset=veryfast \
  ! video/x-h264,profile=main ! h264parse ! mux. \
  audiotestsrc num-buffers=$((seconds * 44100 / 1024)) samplesperbuffer=1024 \
  ! audio/x-raw,rate=44100,channels=2 ! avenc_aac ! aacparse ! mux.

# Runs a command and prints "CPU-seconds wall-seconds" of it (its children included).
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{usage.ru_utime + usage.ru_stime:.2f} {wall:.2f}")
PY
}
share() { awk -v c="$1" -v w="$2" 'BEGIN { printf "%.3f", c / w }'; }

port=$((20000 + RANDOM % 20000))
echo "broadcaster with one decoding viewer (${seconds}s of media)..."
measure "$cast" --file "$clip" --no-playback --bind 127.0.0.1 --port $port --routes 1 \
  --clients-per-route 4 >"$work/cast" &
castJob=$!
sleep 1
measure "$watch" 127.0.0.1:$port --decode --duration $((seconds + 5)) --quiet >"$work/watch"
wait $castJob
read -r castCpu castWall <"$work/cast"
read -r watchCpu watchWall <"$work/watch"

echo "GStreamer floors..."
read -r demuxCpu demuxWall < <(measure gst-launch-1.0 -q filesrc location="$clip" ! qtdemux name=d \
  d.video_0 ! queue ! h264parse ! fakesink sync=true d.audio_0 ! queue ! aacparse ! fakesink sync=true)
read -r decodeCpu decodeWall < <(measure gst-launch-1.0 -q filesrc location="$clip" ! decodebin name=d \
  d. ! queue ! videoconvert ! video/x-raw,format=BGRx ! fakesink sync=true \
  d. ! queue ! audioconvert ! fakesink sync=true)

printf '\n%-34s %10s %8s %10s\n' "process" "CPU s" "wall s" "CPU/wall"
printf '%-34s %10s %8s %10s\n' "velmora-cast --file --no-playback" "$castCpu" "$castWall" "$(share "$castCpu" "$castWall")"
printf '%-34s %10s %8s %10s\n' "gst-launch demux floor" "$demuxCpu" "$demuxWall" "$(share "$demuxCpu" "$demuxWall")"
printf '%-34s %10s %8s %10s\n' "velmora-watch --decode" "$watchCpu" "$watchWall" "$(share "$watchCpu" "$watchWall")"
printf '%-34s %10s %8s %10s\n' "gst-launch decode floor" "$decodeCpu" "$decodeWall" "$(share "$decodeCpu" "$decodeWall")"
echo "(velmora-watch's wall time includes its 5-second buffer, during which it decodes nothing.)"
