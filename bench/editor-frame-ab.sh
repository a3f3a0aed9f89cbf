#!/usr/bin/env bash
# The editor's frame benchmark (bench_editor_frame) of two builds, run in
# turns so that both see the same load: ROUNDS rounds of A then B, the median
# of each case's wall and processor time per frame, and B's figures as a ratio
# of A's.
#   bench/editor-frame-ab.sh BENCH_A BENCH_B [ROUNDS]   default 3 rounds
set -euo pipefail
a=$(realpath "$1")
b=$(realpath "$2")
rounds="${3:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy
for r in $(seq "$rounds"); do
  for side in a b; do
    bin=$a
    [ "$side" = b ] && bin=$b
    "$bin" --benchmark_min_time=1 --benchmark_format=json >"$work/$side-$r.json" 2>/dev/null
  done
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def figures(side):
    out = {}
    for r in range(1, rounds + 1):
        for bm in json.load(open(f"{work}/{side}-{r}.json"))["benchmarks"]:
            name = bm["name"].split("/")[0]
            out.setdefault(name, ([], []))
            out[name][0].append(bm["real_time"])
            out[name][1].append(bm["cpu_time"])
    return {k: (statistics.median(w), statistics.median(c)) for k, (w, c) in out.items()}
A, B = figures("a"), figures("b")
print(f"{'case':<31}{'A wall ms':>10}{'B wall ms':>10}{'B/A':>7}{'A cpu ms':>10}{'B cpu ms':>10}{'B/A':>7}")
for k in B:
    bw, bc = B[k]
    if k not in A:  # a case only B has
        print(f"{k:<31}{'':>10}{bw:>10.1f}{'':>7}{'':>10}{bc:>10.1f}")
        continue
    aw, ac = A[k]
    print(f"{k:<31}{aw:>10.1f}{bw:>10.1f}{bw / aw:>7.2f}{ac:>10.1f}{bc:>10.1f}{bc / ac:>7.2f}")
PY
