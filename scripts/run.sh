#!/usr/bin/env bash
# Installs what is needed, builds the program (KLIB_JOBS parallel jobs) and
# runs it headless on the bundled data for a few seconds after its start-up
# has finished (the program counts them: "-quit_after"), then it quits
# through its normal quit path. "--seconds N" changes the time; "--seconds 0"
# runs until Ctrl+C. Further arguments go to the program (default:
# -noconfig). The program keeps its settings in the user folder
# ($XDG_DATA_HOME/Vorlund Ostra); give it another XDG_DATA_HOME to run it
# beside a copy that is already running. The build's converted records and
# sound banks are built too: the program mounts them. "-drive" drives the
# sample car (README, "Drive the sample car"): unless "--seconds" is given,
# it runs without a time limit (without a display its scripted drive ends by
# itself), as do "-testrun" (the race ends it; the file's wall-clock limit
# bounds it) and "-editor".
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=5
seconds_given=0
if [[ "${1:-}" == "--seconds" ]]; then
  seconds="${2:?--seconds needs a number}"
  seconds_given=1
  shift 2
fi
args=("$@")
if [[ ${#args[@]} -eq 0 ]]; then args=(-noconfig); fi
# The program mounts the build's converted level, cars and sound banks.
targets=(--target derby --target sample_records --target sample_sounds)
for arg in "${args[@]}"; do
  if [[ "${arg,,}" == "-drive" || "${arg,,}" == "-testrun" || "${arg,,}" == "-editor" ]]; then
    if [[ $seconds_given == 0 ]]; then seconds=0; fi
  fi
done
# Without a display the window runs on SDL's offscreen video driver.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  export SDL_VIDEODRIVER=offscreen
fi
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release "${targets[@]}"
if [[ "$seconds" == 0 ]]; then
  exec ./build/release/game/derby "${args[@]}"
fi
# --foreground: the program alone gets the SIGINT.
# A start-up that never ends is still stopped, after a generous allowance.
exec timeout --foreground --preserve-status -s INT "$(awk -v s="$seconds" 'BEGIN { print s + 300 }')" \
  ./build/release/game/derby -quit_after "$seconds" "${args[@]}"
