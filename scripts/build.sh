#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...] [--target <name>]...: configures (once)
# and builds with Ninja, everything or the named targets, with KLIB_JOBS
# parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ]; then
    targets+=(--target "${2:?--target needs a name}")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
# clang where installed (the test command's compiler too), unless a compiler
# is named in the options or through CC/CXX.
if [[ -z "${CXX:-}" && " ${options[*]:-} " != *"CMAKE_CXX_COMPILER="* ]] && command -v clang++ >/dev/null 2>&1; then
  options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "${KLIB_JOBS:-$(nproc)}" "${targets[@]}"
