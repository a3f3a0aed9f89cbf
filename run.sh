#!/usr/bin/env bash
# Sets up what is missing, builds Release and starts the editor with the given
# arguments; `./run.sh cli ARGS` starts the console tool zinvo_cli instead.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
zinvo_setup
. tools/build.sh
zinvo_configure build/release -DCMAKE_BUILD_TYPE=Release
if [ "${1:-}" = "cli" ]; then
  shift
  cmake --build build/release --target zinvo_cli >&2
  exec build/release/zinvo-cli/zinvo_cli "$@"
fi
cmake --build build/release --target zinvo >&2
exec build/release/zinvo/zinvo "$@"
