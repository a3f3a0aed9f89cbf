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
# time, which both print. Then three layers of the same clip, in turns:
#   editor   the editor's export of a project holding the clip, the clip again
#            at half size and 0.7 opacity over it, and a title on top;
#   ffmpeg   its filter graph of the same layers (split, scale, alpha, overlay,
#            drawtext) to libx264 at the editor's bit rate.
# Prints each run, the medians of the ratios, then the console's per-stage
# times (ZINVO_EXPORT_TIMING=1).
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The editor: the timeline holds the ingested clip; the Export window opens on
# start, the script waits for the clip, presses Export and waits for the job.
editor_home="$work/home"
mkdir -p "$editor_home"
editor_script="settle; click 970,690; settle; settle; settle; settle"

# editor_export INPUT NAME: the editor's export of INPUT (a container or a
# project); its output in $work/NAME.out, the job's seconds in e_job.
editor_export() {
  rm -f "$editor_home/Videos/"*.mp4
  HOME="$editor_home" "$editor" --shot "$work/shot.png" "$1" --export --dump \
    --script "$editor_script" >"$work/$2.out" 2>&1 || true
  e_job=$(job_seconds "$work/$2.out")
  if [ -z "$e_job" ]; then
    echo "the editor's export of $1 did not finish:" >&2
    grep -i export "$work/$2.out" >&2 || true
    exit 1
  fi
}

printf '%-4s %10s %10s %8s %10s %10s %8s %9s %9s %8s\n' run console_s ffmpeg_s "c/ff" \
  editor_s console6_s "e/c" cons_MiB ff_MiB "mem"
: >"$work/speed" && : >"$work/editor" && : >"$work/memory"
for run in $(seq "$runs"); do
  timed console "$cli" timeline-export --mbps 12 "$work/src.znv" "$work/zinvo.mp4"
  c_wall=$wall c_rss=$rss
  timed ffmpeg ffmpeg -v error -y -i "$work/src.mp4" -c:v libx264 -b:v 12M -c:a aac -b:a 192k \
    "$work/ffmpeg.mp4"
  f_wall=$wall f_rss=$rss
  editor_export "$work/src.znv" editor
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
# Three layers: the project the editor opens, and ffmpeg's graph of it.
cat >"$work/three.zinvo" <<EOF
{
  "name": "three layers",
  "settings": {"width": 1920, "height": 1080, "fps_num": 30, "fps_den": 1},
  "media": [
    {"id": 1, "name": "src.mp4", "source": "$work/src.mp4", "cache": "$work/src.znv",
     "video": {"width": 1920, "height": 1080, "fps_num": 30, "fps_den": 1, "frames": $frames,
               "depth": 8},
     "audio": {"frames": $((frames * 1600))}, "duration": $seconds, "is_image": false}
  ],
  "tracks": [
    {"id": 10, "kind": "Video", "name": "V1", "mute": false, "lock": false, "hide": false,
     "clips": [{"id": 1, "media": 1, "start": 0, "len": $frames, "src_in": 0, "link": 4,
                "props": {}}]},
    {"id": 11, "kind": "Video", "name": "V2", "mute": false, "lock": false, "hide": false,
     "clips": [{"id": 2, "media": 1, "start": 0, "len": $frames, "src_in": 0, "link": null,
                "props": {"scale": 0.5, "opacity": 0.7}}]},
    {"id": 12, "kind": "Video", "name": "V3", "mute": false, "lock": false, "hide": false,
     "clips": [{"id": 3, "media": 0, "start": 0, "len": $frames, "src_in": 0, "link": null,
                "props": {}, "gen": {"Title": {"text": "Zinvo", "size": 110.0}}}]},
    {"id": 13, "kind": "Audio", "name": "A1", "mute": false, "lock": false, "hide": false,
     "clips": [{"id": 4, "media": 1, "start": 0, "len": $frames, "src_in": 0, "link": 1,
                "props": {}}]}
  ],
  "next_id": 20
}
EOF
# The same layers for ffmpeg; the title needs a font file (fontconfig's sans).
font=$(fc-match -f '%{file}' sans 2>/dev/null || true)
graph="[0:v]split=2[bg][fg];[fg]scale=iw/2:ih/2,format=yuva420p,colorchannelmixer=aa=0.7[top];"
graph+="[bg][top]overlay=(W-w)/2:(H-h)/2"
if [ -n "$font" ]; then
  graph+=",drawtext=fontfile=$font:text=Zinvo:fontsize=110:fontcolor=white"
  graph+=":x=(w-text_w)/2:y=(h-text_h)/2"
else
  echo "(no font found: ffmpeg's graph has no title layer)"
fi
graph+="[v]"

echo
printf '%-4s %10s %10s %8s\n' run editor_s ffmpeg_s "e/ff"
: >"$work/three"
for run in $(seq "$runs"); do
  editor_export "$work/three.zinvo" editor3
  timed ffmpeg3 ffmpeg -v error -y -i "$work/src.mp4" -filter_complex "$graph" -map "[v]" \
    -map 0:a -c:v libx264 -b:v "${editor_mbps}M" -c:a aac -b:a 192k "$work/ffmpeg3.mp4"
  ratio "$wall" "$e_job" >>"$work/three"
  printf '%-4s %10s %10s %8s\n' "$run" "$e_job" "$wall" "$(tail -1 "$work/three")"
done
echo "three layers, medians of $runs runs:"
echo "  editor export speed / ffmpeg filter graph speed:         $(median <"$work/three")"

echo
echo "per-stage times of a timed console export (the GPU stages waited for one by one):"
ZINVO_EXPORT_TIMING=1 "$cli" timeline-export --mbps 12 "$work/src.znv" "$work/timed.mp4" 2>/dev/null |
  sed -n '/^stage/,$p'
