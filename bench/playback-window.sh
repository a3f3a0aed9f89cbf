#!/usr/bin/env bash
# Playback in the real window, as a user plays: the editor started on a
# project on a virtual X display (Mesa's software renderer), Space pressed
# once the window shows, and SECONDS seconds of playback watched. Every frame
# the window presents is logged by a preloaded wrapper of SDL_GL_SwapWindow
# (bench/swap_count.c) with a hash of a row across the viewer, so the figures
# are what the window does: presents a second and new pictures a second
# (presents whose viewer row changed: the clip has moving noise, so every
# source frame differs), beside the media's rate, and the processor seconds
# the process used while playing.
#
# Each case runs as built and, as the control, the same binary with
# GLIBC_TUNABLES=glibc.malloc.trim_threshold=536870912, in turns, ROUNDS
# rounds; medians are printed with the built/control ratio. Cases: one 1080p30
# clip with its sound, 10,000 one-second clips of it, and three layers of it.
# BIN=<build tree> times another tree's editor (default build/release).
# The last columns are the page faults per presented frame, from the
# process's own counts (/proc/PID/stat) over the same span.
#   bench/playback-window.sh [SECONDS [ROUNDS]]     default 10 s, 3 rounds
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds="${1:-10}"
rounds="${2:-3}"
tree="${BIN:-build/release}"
if [ -z "${BIN:-}" ]; then
  . tools/setup.sh
  zinvo_setup
  . tools/build.sh
  zinvo_configure build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release --target zinvo_cli zinvo zinvo_still >&2
fi
case "$tree" in /*) ;; *) tree="$root/$tree" ;; esac
editor="$tree/zinvo/zinvo"
cli="$tree/zinvo-cli/zinvo_cli"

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
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

fps=30
frames=$((fps * (seconds + 2)))
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=$fps,noise=alls=12:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -frames:v "$frames" -t $((seconds + 2)) \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/clip.mp4"
"$cli" ingest "$work/clip.mp4" "$work/clip.znv" -q high >"$work/ingest.txt" 2>/dev/null
audio=$(sed -n 's/.* + \([0-9]*\) audio samples.*/\1/p' "$work/ingest.txt")
python3 bench/playback_projects.py "$work" "$work/clip.mp4" "$work/clip.znv" 1920 1080 "$fps" \
  "$frames" "${audio:-0}"
cc -O2 -shared -fPIC bench/swap_count.c -o "$work/swap_count.so" -ldl

now_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }
# cpu_ticks PID: user + system clock ticks of the process so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# faults PID: minor + major page faults of the process so far.
faults() { awk '{ print $10 + $12 }' "/proc/$1/stat"; }

# play CASE SIDE ROUND: one run; appends "case side presents/s pictures/s
# cpu_s faults/present" to results.
play() {
  local name="$1" side="$2" round="$3"
  local home="$work/home-$name-$side-$round" log="$work/swap-$name-$side-$round.log"
  mkdir -p "$home"
  local tunables=""
  [ "$side" = control ] && tunables="glibc.malloc.trim_threshold=536870912"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" ZINVO_SETTINGS="$home/settings.json" \
    ZINVO_AUTOSAVE_DIR="$home/autosave" SWAP_LOG="$log" LD_PRELOAD="$work/swap_count.so" \
    ${tunables:+GLIBC_TUNABLES=$tunables} \
    "$editor" "$work/$name.zinvo" >/dev/null 2>"$work/stderr-$name-$side-$round.txt" &
  local pid=$!
  local wid
  wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name Zinvo | head -1)
  if [ -z "$wid" ]; then
    echo "$name $side: the window never showed" >&2
    cat "$work/stderr-$name-$side-$round.txt" >&2
    kill -TERM "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 1.5  # the project's thumbnails and first frames settle
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  local t0 c0 c1 t1 f0 f1
  t0=$(now_ns)
  c0=$(cpu_ticks "$pid")
  f0=$(faults "$pid")
  xdotool key --window "$wid" space
  sleep "$seconds"
  c1=$(cpu_ticks "$pid")
  f1=$(faults "$pid")
  t1=$(now_ns)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local hz
  hz=$(getconf CLK_TCK)
  python3 - "$log" "$t0" "$t1" "$c0" "$c1" "$hz" "$name" "$side" "$f0" "$f1" >>"$work/results" <<'PY'
import sys
log, t0, t1, c0, c1, hz, name, side, f0, f1 = sys.argv[1:]
t0, t1 = int(t0) + 500_000_000, int(t1)  # the first half second starts the player
presents = pictures = 0
last = None
for line in open(log):
    t, h = line.split()
    t = int(t)
    if t0 <= t <= t1:
        presents += 1
        pictures += h != last
    last = h
span = (t1 - t0) / 1e9
cpu = (int(c1) - int(c0)) / int(hz)
print(name, side, presents / span, pictures / span, cpu, (int(f1) - int(f0)) / max(presents, 1))
PY
}

: >"$work/results"
for round in $(seq "$rounds"); do
  for name in one many layers; do
    for side in built control; do
      play "$name" "$side" "$round"
    done
  done
done

python3 - "$work/results" "$fps" "$seconds" <<'PY'
import statistics, sys
rows, fps, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
data = {}
for line in open(rows):
    name, side, *figures = line.split()
    data.setdefault((name, side), []).append(tuple(map(float, figures)))
med = lambda v, i: statistics.median(x[i] for x in v)
print(f"playback in the window, {seconds:.0f} s a run, media rate {fps:.0f} fps; medians of "
      f"{len(next(iter(data.values())))} runs; control: glibc.malloc.trim_threshold=536870912")
print(f"{'case':<8}{'built pres/s':>13}{'built pic/s':>12}{'built cpu s':>12}"
      f"{'ctrl pres/s':>12}{'ctrl pic/s':>11}{'ctrl cpu s':>11}{'pic ratio':>10}"
      f"{'faults/pres':>12}{'ctrl f/pres':>12}")
for name in ("one", "many", "layers"):
    b, c = data.get((name, "built")), data.get((name, "control"))
    if not b or not c:
        continue
    ratio = med(b, 1) / max(med(c, 1), 1e-9)
    print(f"{name:<8}{med(b, 0):>13.1f}{med(b, 1):>12.1f}{med(b, 2):>12.1f}"
          f"{med(c, 0):>12.1f}{med(c, 1):>11.1f}{med(c, 2):>11.1f}{ratio:>10.2f}"
          f"{med(b, 3):>12.0f}{med(c, 3):>12.0f}")
PY
