#!/usr/bin/env bash
# Compares zinvo_cli's codec with peer intra codecs on one y4m clip, in one run:
# ZNV1 at Lossless and High, FFV1 (1 thread and all threads), HTJ2K (OpenJPH,
# reversible) and JPEG 2000 (OpenJPEG, reversible). Prints one table of encode
# and decode frames per second, bits per pixel and PSNR.
#   bench/compare.sh [in.y4m]    default: a 1080p clip made from ffmpeg's test source
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
zinvo_setup
for p in openjph-tools libopenjp2-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    zinvo_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$p" >/dev/null
done
. tools/build.sh
zinvo_configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target zinvo_cli >&2
cli=build/release/zinvo-cli/zinvo_cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input="${1:-}"
if [ -z "$input" ]; then
  input="$work/clip.y4m"
  ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 1 -pix_fmt yuv420p "$input"
fi
IFS=, read -r width height frames < <(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$input")
pixels=$((width * height * frames))
luma=$((width * height))
chroma=$(((width + 1) / 2 * ((height + 1) / 2)))
frame_bytes=$((luma + 2 * chroma))

now() { date +%s.%N; }
dur() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
fps() { awk -v n="$frames" -v t="$1" 'BEGIN { printf "%.1f", n / t }'; }
bpp() { awk -v b="$1" -v p="$pixels" 'BEGIN { printf "%.3f", b * 8 / p }'; }
row() { printf '%-22s %10s %10s %8s %10s\n' "$@"; }

row codec "enc fps" "dec fps" bpp "PSNR dB"
row ----- ------- ------- --- -------

for q in lossless high; do
  out=$("$cli" bench "$input" -q "$q" -i 3)
  enc=$(awk '/^encode/ { gsub(/[()]/, ""); print $4 }' <<<"$out")
  dec=$(awk '/^decode full/ { gsub(/[()]/, ""); print $5 }' <<<"$out")
  b=$(awk '/^size/ { print $4 }' <<<"$out")
  psnr=$(awk '/^quality/ { print $10 }' <<<"$out")
  row "ZNV1 $q" "$enc" "$dec" "$b" "$psnr"
done

for threads in 1 0; do
  label="FFV1 $([ "$threads" = 1 ] && echo "1 thread" || echo "all threads")"
  t0=$(now)
  ffmpeg -v error -y -threads "$threads" -i "$input" -c:v ffv1 -level 3 -threads "$threads" -slices 16 "$work/ffv1.mkv"
  t1=$(now)
  ffmpeg -v error -threads "$threads" -i "$work/ffv1.mkv" -f null -
  t2=$(now)
  size=$(stat -c %s "$work/ffv1.mkv")
  row "$label" "$(fps "$(dur "$t0" "$t1")")" "$(fps "$(dur "$t1" "$t2")")" "$(bpp "$size")" inf
done

# The J2K tools take one raw 4:2:0 picture at a time: split the clip first.
mkdir -p "$work/raw"
mkdir -p "$work/dec"
ffmpeg -v error -i "$input" -f image2 -c:v rawvideo -pix_fmt yuv420p "$work/raw/%04d.yuv"

j2k_run() {  # label encode-fn decode-fn extension
  local label="$1" enc="$2" dec="$3" ext="$4" size=0 t0 t1 t2
  t0=$(now)
  for f in "$work"/raw/*.yuv; do "$enc" "$f" "${f%.yuv}.$ext"; done
  t1=$(now)
  for f in "$work"/raw/*."$ext"; do "$dec" "$f" "$work/dec/$(basename "${f%.$ext}")"; done
  t2=$(now)
  for f in "$work"/raw/*."$ext"; do size=$((size + $(stat -c %s "$f"))); done
  row "$label" "$(fps "$(dur "$t0" "$t1")")" "$(fps "$(dur "$t1" "$t2")")" "$(bpp "$size")" inf
  rm -f "$work"/raw/*."$ext" "$work"/dec/*
}
ojph_enc() {
  ojph_compress -i "$1" -o "$2" -reversible true -num_decomps 5 -dims "{$width,$height}" \
    -num_comps 3 -signed false -bit_depth 8 -downsamp "{1,1},{2,2},{2,2}" >/dev/null
}
ojph_dec() { ojph_expand -i "$1" -o "$2.yuv" >/dev/null; }
opj_enc() {
  cp "$1" "$1.raw"
  opj_compress -i "$1.raw" -o "$2" -F "$width,$height,3,8,u@1x1:2x2:2x2" >/dev/null
  rm -f "$1.raw"
}
opj_dec() { opj_decompress -i "$1" -o "$2.raw" >/dev/null; }
j2k_run "HTJ2K reversible" ojph_enc ojph_dec j2c
j2k_run "JPEG 2000 reversible" opj_enc opj_dec j2k
echo "($width x $height, $frames frames, $frame_bytes bytes a frame)"
