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
# rounds (SIDES="built" leaves the control out); medians are printed with the
# built/control ratio of new pictures a second. CASES (default the first
# three) chooses among:
#   one       one 1080p30 clip with its sound, played
#   many      10,000 one-second clips of it, played
#   layers    three layers of it, played
#   scrub     the playhead dragged to and fro along the ruler
#   hover     the pointer moved over the effect tiles of the browser, the
#             list scrolled
#   captions  the Auto Captions dialog open, its live preview running
#   export    the clip exported from the export window (H.264); its figures
#             are per exported frame, and its time the export's
# BIN=<build tree> times another tree's editor (default build/release);
# BASE=<build tree> adds that tree's editor as built and with the control
# (sides "base" and "base-control"), in the same turns.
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
base_editor=""
[ -n "${BASE:-}" ] && base_editor="$(cd "$BASE" && pwd)/zinvo/zinvo"
sides="${SIDES:-built control${BASE:+ base base-control}}"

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
# No audio device by default, so the editor plays on its wall clock: SDL's
# dummy driver takes the sound slower than real time (the playhead moved at
# about 0.4 times the media's rate here), which would count as a slow player.
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-none}"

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

# The pointer's places, in the default 1600 x 940 window.
ruler_y=602 ruler_x0=183 ruler_x1=1554
effects_tab=(152 66) tiles=(94 279 257 279 94 392 257 392)
captions_button=(427 576) export_button=(1542 17) export_start=(971 691)

# act CASE WID HOME: what the user does for the case; returns when done.
act() {
  local name="$1" wid="$2" home="$3"
  case "$name" in
    one | many | layers)
      xdotool key --window "$wid" space
      sleep "$seconds"
      ;;
    scrub)
      xdotool mousemove --window "$wid" "$ruler_x0" "$ruler_y" mousedown 1
      local end=$(($(date +%s) + seconds)) x="$ruler_x0" step=24
      while [ "$(date +%s)" -lt "$end" ]; do
        x=$((x + step))
        { [ "$x" -ge "$ruler_x1" ] || [ "$x" -le "$ruler_x0" ]; } && step=$((-step))
        xdotool mousemove --window "$wid" "$x" "$ruler_y"
        sleep 0.02
      done
      xdotool mouseup 1
      ;;
    hover)
      xdotool mousemove --window "$wid" "${effects_tab[@]}" click 1
      local end=$(($(date +%s) + seconds)) i=0
      while [ "$(date +%s)" -lt "$end" ]; do
        xdotool mousemove --window "$wid" "${tiles[$((i % 4 * 2))]}" "${tiles[$((i % 4 * 2 + 1))]}"
        i=$((i + 1))
        [ $((i % 8)) -eq 0 ] && xdotool click 5 click 5
        [ $((i % 16)) -eq 0 ] && xdotool click 4 click 4 click 4 click 4
        sleep 0.1
      done
      ;;
    captions)
      xdotool mousemove --window "$wid" "${captions_button[@]}" click 1
      sleep "$seconds"
      ;;
    export)
      xdotool mousemove --window "$wid" "${export_button[@]}" click 1
      sleep 1
      xdotool mousemove --window "$wid" "${export_start[@]}" click 1
      local n=0
      until [ -f "$home/Videos/one.mp4" ] || [ "$n" -ge 6000 ]; do
        sleep 0.1
        n=$((n + 1))
      done
      ;;
  esac
}

# play CASE SIDE ROUND: one run; appends "case side presents/s pictures/s
# cpu_s faults/present seconds" to results (for export: frames/s and faults
# a frame).
play() {
  local name="$1" side="$2" round="$3"
  local home="$work/home-$name-$side-$round" log="$work/swap-$name-$side-$round.log"
  local project="$name"
  case "$name" in scrub | hover | captions | export) project=one ;; esac
  mkdir -p "$home"
  local tunables="" program="$editor"
  case "$side" in *control) tunables="glibc.malloc.trim_threshold=536870912" ;; esac
  case "$side" in base*) program="$base_editor" ;; esac
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" ZINVO_SETTINGS="$home/settings.json" \
    ZINVO_AUTOSAVE_DIR="$home/autosave" SWAP_LOG="$log" LD_PRELOAD="$work/swap_count.so" \
    ${tunables:+GLIBC_TUNABLES=$tunables} \
    "$program" "$work/$project.zinvo" >/dev/null 2>"$work/stderr-$name-$side-$round.txt" &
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
  act "$name" "$wid" "$home"
  c1=$(cpu_ticks "$pid")
  f1=$(faults "$pid")
  t1=$(now_ns)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  python3 - "$log" "$t0" "$t1" "$c0" "$c1" "$(getconf CLK_TCK)" "$name" "$side" "$f0" "$f1" \
    "$frames" >>"$work/results" <<'PY'
import sys
log, t0, t1, c0, c1, hz, name, side, f0, f1, frames = sys.argv[1:]
cpu = (int(c1) - int(c0)) / int(hz)
faults = int(f1) - int(f0)
if name == "export":
    span = (int(t1) - int(t0)) / 1e9
    print(name, side, int(frames) / span, 0, cpu, faults / int(frames), span)
    sys.exit()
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
print(name, side, presents / span, pictures / span, cpu, faults / max(presents, 1), span)
PY
}

: >"$work/results"
for round in $(seq "$rounds"); do
  for name in ${CASES:-one many layers}; do
    for side in $sides; do
      play "$name" "$side" "$round"
    done
  done
done

python3 - "$work/results" "$fps" "$seconds" <<'PY'
import statistics, sys
rows, fps, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
data, order = {}, []
for line in open(rows):
    name, side, *figures = line.split()
    data.setdefault((name, side), []).append(tuple(map(float, figures)))
    if name not in order:
        order.append(name)
med = lambda v, i: statistics.median(x[i] for x in v) if v else float("nan")
print(f"the editor's window, {seconds:.0f} s a run, media rate {fps:.0f} fps; medians of "
      f"{len(next(iter(data.values())))} runs; control: glibc.malloc.trim_threshold=536870912")
print("pres/s: frames presented a second; pic/s: of them, new pictures; f/pres: page faults a "
      "present (export: frames a second and faults a frame)")
print(f"{'case':<14}{'pres/s':>8}{'pic/s':>7}{'cpu s':>7}{'f/pres':>8}"
      f"{'ctl pres/s':>11}{'pic/s':>7}{'cpu s':>7}{'f/pres':>8}{'pic built/ctl':>14}")
for prefix in ("", "base-"):
    for name in order:
        b = data.get((name, prefix + "built" if not prefix else "base"), [])
        c = data.get((name, prefix + "control"), [])
        if not b and not c:
            continue
        ratio = med(b, 1) / med(c, 1) if b and c and med(c, 1) > 0 else float("nan")
        label = ("base " if prefix else "") + name
        print(f"{label:<14}{med(b, 0):>8.1f}{med(b, 1):>7.1f}{med(b, 2):>7.1f}{med(b, 3):>8.0f}"
              f"{med(c, 0):>11.1f}{med(c, 1):>7.1f}{med(c, 2):>7.1f}{med(c, 3):>8.0f}{ratio:>14.2f}")
PY
