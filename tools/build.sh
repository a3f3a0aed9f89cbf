#!/usr/bin/env bash
# Configures a build tree once (later runs only build what changed). Sourced.

# zinvo_configure DIR [CMAKE ARGS...]
zinvo_configure() {
  local dir="$1"
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DZINVO_WHISPER_PREFIX="${ZINVO_WHISPER_PREFIX:-}" "$@" >/dev/null
  fi
}
