#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it headless on the
# bundled data for a few seconds, then quits it cleanly (SIGINT, the same
# path as Ctrl+C). "--seconds N" changes the time; "--seconds 0" runs until
# Ctrl+C. Further arguments go to the program (default: -noconfig).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=5
if [[ "${1:-}" == "--seconds" ]]; then
  seconds="${2:?--seconds needs a number}"
  shift 2
fi
args=("$@")
if [[ ${#args[@]} -eq 0 ]]; then args=(-noconfig); fi
# Without a display the window runs on SDL's offscreen video driver.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  export SDL_VIDEODRIVER=offscreen
fi
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release --target derby
if [[ "$seconds" == 0 ]]; then
  exec ./build/release/game/derby "${args[@]}"
fi
# --foreground: the program alone gets one SIGINT (without it timeout signals
# its whole process group as well, which the program would take as a second
# Ctrl+C).
exec timeout --foreground --preserve-status -s INT "$seconds" ./build/release/game/derby "${args[@]}"
