#!/usr/bin/env bash
# Full-window screenshots of scripted editor states through the headless
# harness, for a byte comparison of the window's pictures between two builds:
# the empty editor, one clip selected, a 10,000-clip project zoomed to fit
# (idle and with every clip selected), the export window, a modal dialog and
# each settings page.
#   bench/ui-shots.sh ZINVO_BINARY OUT_DIR         writes OUT_DIR/<state>.png
#   bench/ui-shots.sh --compare DIR_A DIR_B        cmp of every picture, status 1 on a difference
set -euo pipefail

if [ "${1:-}" = "--compare" ]; then
  status=0
  for a in "$2"/*.png; do
    b="$3/$(basename "$a")"
    if cmp -s "$a" "$b"; then
      echo "same      $(basename "$a")"
    else
      echo "DIFFERENT $(basename "$a")"
      status=1
    fi
  done
  exit $status
fi

zinvo=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$out"
# A fixed folder: the settings pages and the export window show paths in it.
work="${TMPDIR:-/tmp}/zinvo-ui-shots"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy

# project NAME CLIPS: a 1080p project of CLIPS colour clips of 10 frames (one
# gradient clip of 100 s when CLIPS is 1), alternating between two video tracks.
project() {
  python3 - "$work/$1.zinvo" "$2" <<'EOF'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
props = {"opacity": 1, "x": 0, "y": 0, "scale": 1, "rotation": 0, "volume": 1, "pan": 0,
         "fade_in": 0, "fade_out": 0, "brightness": 0, "contrast": 0, "saturation": 1}
tracks = [{"id": i + 1, "kind": k, "name": nm, "clips": [], "mute": False, "lock": False,
           "hide": False} for i, (k, nm) in enumerate(
               [("Video", "V1"), ("Video", "V2"), ("Audio", "A1"), ("Audio", "A2")])]
next_id = 5
for i in range(n):
    if n == 1:
        gen, length = {"Gradient": {"a": [0.1, 0.2, 0.5], "b": [0.8, 0.3, 0.2], "angle": 30}}, 3000
    else:
        gen, length = {"Color": [0.2 + 0.6 * (i % 7) / 7, 0.4, 0.6]}, 10
    tracks[i % 2]["clips"].append({"id": next_id, "media": 0, "start": 10 * i, "len": length,
                                   "src_in": 0, "link": None, "props": props, "gen": gen})
    next_id += 1
json.dump({"name": "Shots", "settings": {"width": 1920, "height": 1080, "fps_num": 30,
           "fps_den": 1}, "media": [], "tracks": tracks, "next_id": next_id}, open(path, "w"))
EOF
}

# shot NAME SIZE SCRIPT [ARGS...]: one picture in a fresh home.
shot() {
  local name="$1" size="$2" script="$3"
  shift 3
  local home="$work/home-$name"
  mkdir -p "$home"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" ZINVO_SETTINGS="$home/settings.json" \
    ZINVO_AUTOSAVE_DIR="$home/autosave" DISPLAY= \
    "$zinvo" --shot "$out/$name.png" --size "$size" --script "$script" "$@" >/dev/null
}

project one 1
project many 10000
shot empty 1600x940 "wait 2"
shot one_clip_selected 1600x940 "key ctrl+a; wait 3" "$work/one.zinvo"
shot clips_10000 1600x940 "key shift+z; wait 3" "$work/many.zinvo"
shot clips_10000_selected 1600x940 "key shift+z; wait 1; key ctrl+a; wait 3" "$work/many.zinvo"
shot export_window 1600x940 "key ctrl+e; wait 3" "$work/one.zinvo"
shot modal_dialog 1600x940 "key ctrl+g; wait 3" "$work/one.zinvo"
# The settings window in a 1000 × 720 window: the menu bar's Settings button,
# then each page of the card's list.
pages=(general appearance editing playback import export keyboard)
for i in "${!pages[@]}"; do
  shot "settings_${pages[$i]}" 1000x720 "click 876,17; wait 2; click 125,$((30 + 54 + 34 * i + 15)); wait 3"
done
ls "$out"
