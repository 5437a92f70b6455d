#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it on the bundled data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
exec ./build/release/game/derby "$@"
