#!/usr/bin/env bash
# Sets up what is missing, builds and runs the whole test suite.
#   ./test.sh             Release build, every test with ctest in parallel
#   ./test.sh --sanitize  the same suite in a tree built with ASan and UBSan
#   ./test.sh --fuzz      builds the libFuzzer targets with clang-19 and runs
#                         each for ZINVO_FUZZ_SECONDS (default 20) seconds
set -euo pipefail
cd "$(dirname "$0")"
mode="${1:-}"
case "$mode" in
  "" | --sanitize | --fuzz) ;;
  *) echo "usage: ./test.sh [--sanitize | --fuzz]" >&2; exit 2 ;;
esac

. tools/setup.sh
zinvo_setup
. tools/build.sh
jobs=$(nproc)

if [ "$mode" = "--fuzz" ]; then
  CC=clang-19 CXX=clang++-19 zinvo_configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINVO_FUZZ=ON
  cmake --build build/fuzz -j "$jobs"
  seconds="${ZINVO_FUZZ_SECONDS:-20}"
  # Leaks inside system libraries are suppressed as in the sanitizer run.
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}"
  status=0
  for f in $(find build/fuzz -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort); do
    name=$(basename "$f")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    # The target's seed files in the tree (*/fuzz/seeds/<name without fuzz_>)
    # are read as a second corpus; new units go to the first folder only.
    seeds=$(find . -path ./build -prune -o -type d -path "*/fuzz/seeds/${name#fuzz_}" -print | head -1)
    echo "fuzz: $name for ${seconds}s${seeds:+ with the seeds of $seeds}" >&2
    # Scratch files of the target stay in the run's own folder, also when a
    # crash ends it before it removes them.
    scratch="build/fuzz/scratch/$name"
    rm -rf "$scratch" && mkdir -p "$scratch"
    TMPDIR="$PWD/$scratch" "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" ${seeds:+"$seeds"} \
      2>"build/fuzz/$name.log" || { status=1; tail -40 "build/fuzz/$name.log" >&2; }
  done
  exit $status
fi

if [ "$mode" = "--sanitize" ]; then
  dir=build/sanitize
  zinvo_configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINVO_SANITIZE=ON -DZINVO_BENCH=OFF
  # GCC 12's sanitizer runtime intercepts __tls_get_addr to learn each dynamic
  # TLS block's range; for a block that starts 16 bytes into a page it takes
  # the two words before it for an old glibc's header and hands LeakSanitizer
  # a false range, whose scan at exit crashes its tracer ("Tracer caught
  # signal 11"). Leaving __tls_get_addr alone stops that; leak checking stays on.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}"
else
  dir=build/release
  zinvo_configure "$dir" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$dir" -j "$jobs"

# GUI tests draw into a virtual X display on Mesa's software renderer. The
# server keeps running between clients: by default it resets when its last
# client leaves and refuses the connections that arrive meanwhile, which a
# window test starting right after another one would take for "no display".
# Its number is drawn from a wide range, so that another run's server on
# this machine is not taken for ours; Xvfb refuses a number in use and
# writes the number once it serves, which the tests wait for.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  ready=$(mktemp)
  trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -f "$ready"' EXIT
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    number=$((30000 + RANDOM % 30000))
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ready" >/dev/null 2>&1 &
    xvfb_pid=$!
    while kill -0 "$xvfb_pid" 2>/dev/null && [ ! -s "$ready" ]; do sleep 0.1; done
    if [ -s "$ready" ]; then
      export DISPLAY=":$number"
      break
    fi
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
fi
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy

# LeakSanitizer's exit-time thread stop can crash while Mesa's render threads
# are running ("Tracer caught signal 11") after every test passed. In the
# sanitizer run llvmpipe rasterises on the calling thread and keeps no shader
# cache thread, so leak checking stays on for every test.
[ "$mode" = "--sanitize" ] && export LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
