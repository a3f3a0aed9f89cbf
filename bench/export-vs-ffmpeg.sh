#!/usr/bin/env bash
# Times the exports of one 1080p clip side by side, in one run: a moving 1080p30
# H.264 + AAC source is made and ingested, then, taking turns, run after run:
#   console  zinvo_cli timeline-export of the one-clip timeline, H.264 at
#            12 Mbit/s with 192 kbit/s AAC;
#   ffmpeg   its transcode of the same source to the same settings (libx264 at
#            its default preset, 12 Mbit/s; AAC 192 kbit/s);
#   editor   the editor's export of the same clip, started with the Export
#            window's button in the headless harness at the window's default
#            bit rate, beside the console's export at that same rate.
# The console and ffmpeg are timed as whole processes, with their peak memory
# (/usr/bin/time -v); the editor and the console beside it by the job's own
# time, which both print. Prints each run, the medians of the ratios, then
# the console's per-stage times (ZINVO_EXPORT_TIMING=1).
#   bench/export-vs-ffmpeg.sh [seconds] [runs]    default 20 s, 3 runs
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
zinvo_setup
. tools/build.sh
zinvo_configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target zinvo_cli zinvo >&2
cli=${ZINVO_CLI:-build/release/zinvo-cli/zinvo_cli}
editor=${ZINVO_EDITOR:-build/release/zinvo/zinvo}
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy

seconds="${1:-20}"
runs="${2:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Moving test pattern with temporal noise, so that neither codec sees an easy picture.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
  -c:v libx264 -b:v 12M -pix_fmt yuv420p -c:a aac -b:a 192k "$work/src.mp4"
"$cli" ingest "$work/src.mp4" "$work/src.znv" >/dev/null 2>&1
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/src.mp4")
# The export window's default H.264 rate for 1080p30: 0.1 bit per pixel, whole Mbit/s.
editor_mbps=6

# timed NAME COMMAND...: runs it under /usr/bin/time -v; leaves its output in
# $work/NAME.out and sets wall (s) and rss (MiB).
timed() {
  local name="$1"
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' \
    "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/$name.time")
}

# The job's seconds from a line "... N frames in 12.34s ...".
job_seconds() { grep -o 'frames in [0-9.]*s' "$1" | head -1 | sed 's/frames in //; s/s$//'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The editor: the timeline holds the ingested clip; the Export window opens on
# start, the script waits for the clip, presses Export and waits for the job.
editor_home="$work/home"
mkdir -p "$editor_home"
editor_script="settle; click 970,690; settle; settle; settle; settle"

printf '%-4s %10s %10s %8s %10s %10s %8s %9s %9s %8s\n' run console_s ffmpeg_s "c/ff" \
  editor_s console6_s "e/c" cons_MiB ff_MiB "mem"
: >"$work/speed" && : >"$work/editor" && : >"$work/memory"
for run in $(seq "$runs"); do
  timed console "$cli" timeline-export --mbps 12 "$work/src.znv" "$work/zinvo.mp4"
  c_wall=$wall c_rss=$rss
  timed ffmpeg ffmpeg -v error -y -i "$work/src.mp4" -c:v libx264 -b:v 12M -c:a aac -b:a 192k \
    "$work/ffmpeg.mp4"
  f_wall=$wall f_rss=$rss
  rm -f "$editor_home/Videos/"*.mp4
  HOME="$editor_home" "$editor" --shot "$work/shot.png" "$work/src.znv" --export --dump \
    --script "$editor_script" >"$work/editor.out" 2>&1 || true
  e_job=$(job_seconds "$work/editor.out")
  if [ -z "$e_job" ]; then
    echo "the editor's export did not finish:" >&2
    grep -i export "$work/editor.out" >&2 || true
    exit 1
  fi
  "$cli" timeline-export --mbps "$editor_mbps" "$work/src.znv" "$work/zinvo6.mp4" \
    >"$work/console6.out" 2>&1
  c6_job=$(job_seconds "$work/console6.out")
  # Speed ratios are of frames per second: above 1 means zinvo is faster.
  ratio "$f_wall" "$c_wall" >>"$work/speed"
  ratio "$c6_job" "$e_job" >>"$work/editor"
  ratio "$c_rss" "$f_rss" >>"$work/memory"
  printf '%-4s %10s %10s %8s %10s %10s %8s %9s %9s %8s\n' "$run" "$c_wall" "$f_wall" \
    "$(tail -1 "$work/speed")" "$e_job" "$c6_job" "$(tail -1 "$work/editor")" "$c_rss" "$f_rss" \
    "$(tail -1 "$work/memory")"
done
echo
echo "one clip, $frames frames 1920x1080, medians of $runs runs:"
echo "  console timeline-export speed / ffmpeg transcode speed:  $(median <"$work/speed")"
echo "  editor export speed / console export speed:              $(median <"$work/editor")"
echo "  console peak memory / ffmpeg peak memory:                $(median <"$work/memory")"
echo
echo "per-stage times of a timed console export (the GPU stages waited for one by one):"
ZINVO_EXPORT_TIMING=1 "$cli" timeline-export --mbps 12 "$work/src.znv" "$work/timed.mp4" 2>/dev/null |
  sed -n '/^stage/,$p'
