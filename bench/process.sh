#!/usr/bin/env bash
# Whole-process figures, in one run:
#  start-up   `zinvo_cli info` of a container beside `ffprobe` opening an MP4
#             of the same frames, and the editor's first frame (`zinvo
#             --autoquit 1` on Mesa's software renderer, start to exit):
#             median wall time, median peak memory, shared objects mapped at
#             start (ldd) and the dynamic loader's own time (LD_DEBUG=statistics);
#             and the editor's first frame: from its start until the X server
#             maps its window, which it shows once the first frame is
#             presented (bench/first_frame.c);
#  pipeline   `zinvo_cli encode` and `decode` as processes (frames / wall)
#             beside `zinvo_cli bench` coding the same frames in memory, at
#             the same thread count, the two taken in turns.
# BASE=<another build tree> (one made from an earlier commit) adds its
# programs in a column beside this tree's, and checks that both trees'
# encode and decode write the same bytes. WORK=<folder> puts the clips and
# outputs in a fresh folder inside it (default: one under $TMPDIR or /tmp),
# e.g. WORK=/dev/shm to take the disk out of the decode's figure.
#   bench/process.sh [frames [threads]]    default 120 frames of 1080p 4:2:0, 8 threads
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
zinvo_setup
. tools/build.sh
zinvo_configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target zinvo_cli zinvo zinvo_still >&2
frames="${1:-120}"
threads="${2:-8}"
runs="${RUNS:-11}"
trees=(build/release)
[ -n "${BASE:-}" ] && trees=("$BASE" build/release)

work=$(mktemp -d -p "${WORK:-${TMPDIR:-/tmp}}")
xvfb_pid=""
trap 'rm -rf "$work"; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  sleep 1
fi
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t" \
  -frames:v "$frames" -pix_fmt yuv420p "$work/clip.y4m"
ffmpeg -v error -i "$work/clip.y4m" -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/clip.mp4"
build/release/zinvo-cli/zinvo_cli encode "$work/clip.y4m" "$work/clip.znv" >/dev/null

cc -O2 bench/first_frame.c -o "$work/first_frame" -lX11
cc -O2 bench/run_time.c -o "$work/run_time"

# median_of FILE: the median of the numbers in FILE, one a line.
median_of() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure NAME CMD...: RUNS runs of CMD, each timed from its start until it
# is reaped (bench/run_time.c, so no timing tool's own start is counted);
# writes NAME.s (seconds) and NAME.kb (peak resident KiB) medians. With
# keep=1 the runs join those NAME had.
measure() {
  local name="$1"
  shift
  if [ -z "${keep:-}" ]; then
    : >"$work/$name.t"
    : >"$work/$name.m"
  fi
  for _ in $(seq "$runs"); do
    local out
    out=$("$work/run_time" "$@")
    echo "${out% *}" >>"$work/$name.t"
    echo "${out#* }" >>"$work/$name.m"
  done
  awk -v s="$(median_of "$work/$name.t")" 'BEGIN { printf "%.3f", s }' >"$work/$name.s"
  median_of "$work/$name.m" >"$work/$name.kb"
}
objects() { ldd "$1" | wc -l; }
# first_frame NAME CMD...: RUNS runs; writes NAME.s, the median seconds from
# the start of CMD until its window is mapped.
first_frame() {
  local name="$1"
  shift
  : >"$work/$name.t"
  for _ in $(seq "$runs"); do
    "$work/first_frame" "$@" 2>/dev/null >>"$work/$name.t"
  done
  awk -v ms="$(median_of "$work/$name.t")" 'BEGIN { printf "%.3f", ms / 1e3 }' >"$work/$name.s"
}
# loader_cycles CMD...: millions of cycles the dynamic loader spent before main.
loader_cycles() {
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null |
    awk '/total startup time in dynamic loader/ { t = $(NF - 1) } END { printf "%.0f", t / 1e6 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo "start-up (median of $runs runs; ratio to ffprobe of the same frames)"
measure ffprobe ffprobe -hide_banner "$work/clip.mp4"
printf '%-34s %8s %8s %9s %8s\n' program "wall s" ratio "peak MiB" objects
printf '%-34s %8s %8s %9s %8s\n' "ffprobe clip.mp4" "$(cat "$work/ffprobe.s")" 1.00 \
  "$(mib "$(cat "$work/ffprobe.kb")")" "$(objects "$(command -v ffprobe)")"
for tree in "${trees[@]}"; do
  cli="$tree/zinvo-cli/zinvo_cli"
  editor="$tree/zinvo/zinvo"
  key=$(echo "$tree" | tr '/' '_')
  measure "info$key" "$cli" info "$work/clip.znv"
  measure "editor$key" "$editor" --autoquit 1
  first_frame "frame$key" "$editor" --autoquit 1
  printf '%-34s %8s %8s %9s %8s\n' "$tree zinvo_cli info" "$(cat "$work/info$key.s")" \
    "$(ratio "$(cat "$work/info$key.s")" "$(cat "$work/ffprobe.s")")" \
    "$(mib "$(cat "$work/info$key.kb")")" "$(objects "$cli")"
  printf '%-34s %8s %8s %9s %8s\n' "$tree zinvo --autoquit 1" "$(cat "$work/editor$key.s")" \
    "$(ratio "$(cat "$work/editor$key.s")" "$(cat "$work/ffprobe.s")")" \
    "$(mib "$(cat "$work/editor$key.kb")")" "$(objects "$editor")"
  printf '%-34s %8s\n' "$tree zinvo first frame shown" "$(cat "$work/frame$key.s")"
  echo "  dynamic loader (LD_DEBUG=statistics, Mcycles): zinvo_cli info" \
    "$(loader_cycles "$cli" info "$work/clip.znv"), ffprobe" \
    "$(loader_cycles ffprobe -hide_banner "$work/clip.mp4")"
done

echo
echo "pipeline: $frames frames 1920x1080 4:2:0, $threads threads (process fps = frames / wall; median of 3; files in $(df --output=fstype "$work" | tail -1) $work)"
# In memory: zinvo_cli bench's encode and full-size decode frame rates, taken
# in turns with the process runs below (median of 3).
: >"$work/in_enc"
: >"$work/in_dec"
in_memory() {
  local out
  out=$(build/release/zinvo-cli/zinvo_cli bench "$work/clip.y4m" -n "$frames" -i 3 -t "$threads")
  awk '/^encode/ { gsub(/[()]/, ""); print $4 }' <<<"$out" >>"$work/in_enc"
  awk '/^decode full/ { gsub(/[()]/, ""); print $5 }' <<<"$out" >>"$work/in_dec"
}
fps() { awk -v n="$frames" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }
# The trees take turns, run by run, so that a change in the machine's load
# falls on both alike. Each run writes a new file: the last run's output is
# removed before it, untimed, since replacing a file frees its pages inside
# the timed command (30-50 ms for the decode's 373 MB on tmpfs).
for tree in "${trees[@]}"; do
  key=$(echo "$tree" | tr '/' '_')
  rm -f "$work/enc$key".[tm] "$work/dec$key".[tm]
done
for _ in 1 2 3; do
  in_memory
  for tree in "${trees[@]}"; do
    cli="$tree/zinvo-cli/zinvo_cli"
    key=$(echo "$tree" | tr '/' '_')
    rm -f "$work/out$key.znv"
    runs=1 keep=1 measure "enc$key" "$cli" encode "$work/clip.y4m" "$work/out$key.znv" -t "$threads"
    rm -f "$work/out$key.y4m"
    runs=1 keep=1 measure "dec$key" "$cli" decode "$work/out$key.znv" "$work/out$key.y4m" -t "$threads"
  done
done
in_enc=$(median_of "$work/in_enc")
in_dec=$(median_of "$work/in_dec")
printf '%-34s %10s %10s\n' "" "encode fps" "decode fps"
printf '%-34s %10s %10s\n' "in memory (zinvo_cli bench)" "$in_enc" "$in_dec"
for tree in "${trees[@]}"; do
  key=$(echo "$tree" | tr '/' '_')
  enc=$(fps "$(cat "$work/enc$key.s")")
  dec=$(fps "$(cat "$work/dec$key.s")")
  printf '%-34s %10s %10s   ratio to in memory %s / %s; peak MiB %s / %s\n' "$tree process" \
    "$enc" "$dec" "$(ratio "$enc" "$in_enc")" "$(ratio "$dec" "$in_dec")" \
    "$(mib "$(cat "$work/enc$key.kb")")" "$(mib "$(cat "$work/dec$key.kb")")"
done
if [ -n "${BASE:-}" ]; then
  b=$(echo "$BASE" | tr '/' '_')
  # The container names its source; both trees encoded the same path.
  cmp -s "$work/out$b.znv" "$work/outbuild_release.znv" && cmp -s "$work/out$b.y4m" \
    "$work/outbuild_release.y4m" && echo "same bytes: encode and decode of both trees" ||
    { echo "DIFFERENT BYTES between $BASE and build/release"; exit 1; }
fi
