#!/usr/bin/env bash
# Configures and builds everything (host tools and tests, and the ARM image kit)
# into ${BUILD_DIR:-build}. Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
