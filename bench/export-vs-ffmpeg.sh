#!/usr/bin/env bash
# Times zinvo_cli timeline-export beside ffmpeg doing the same work, in one run:
# a 20 s 1080p30 H.264 + AAC source is made and ingested, then the one-clip
# timeline is exported to H.264 at 12 Mbit/s with 192 kbit/s AAC, and ffmpeg
# transcodes the source into the same encoder settings (libx264, its default
# preset, 12 Mbit/s; AAC 192 kbit/s). Prints frames per second of each and
# their ratio, then the export's per-stage times (ZINVO_EXPORT_TIMING=1).
#   bench/export-vs-ffmpeg.sh [seconds]    default 20
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
zinvo_setup
. tools/build.sh
zinvo_configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target zinvo_cli >&2
cli=build/release/zinvo-cli/zinvo_cli
export LIBGL_ALWAYS_SOFTWARE=1

seconds="${1:-20}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Moving test pattern with temporal noise, so that neither codec sees an easy picture.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
  -c:v libx264 -b:v 12M -pix_fmt yuv420p -c:a aac -b:a 192k "$work/src.mp4"
"$cli" ingest "$work/src.mp4" "$work/src.znv" >/dev/null 2>&1
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/src.mp4")

now() { date +%s.%N; }
fps() { awk -v n="$frames" -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", n / (b - a) }'; }
row() { printf '%-36s %10s\n' "$@"; }

t0=$(now)
"$cli" timeline-export --mbps 12 "$work/src.znv" "$work/zinvo.mp4" >/dev/null 2>&1
t1=$(now)
ffmpeg -v error -y -i "$work/src.mp4" -c:v libx264 -b:v 12M -c:a aac -b:a 192k "$work/ffmpeg.mp4"
t2=$(now)
ours=$(fps "$t0" "$t1")
theirs=$(fps "$t1" "$t2")

row "one clip, $frames frames" "fps"
row "-----" "---"
row "zinvo_cli timeline-export" "$ours"
row "ffmpeg transcode" "$theirs"
row "ratio (zinvo / ffmpeg)" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
echo
echo "per-stage times of a timed export (the GPU stages waited for one by one):"
ZINVO_EXPORT_TIMING=1 "$cli" timeline-export --mbps 12 "$work/src.znv" "$work/timed.mp4" 2>/dev/null |
  sed -n '/^stage/,$p'
