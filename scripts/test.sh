#!/usr/bin/env bash
# Installs dependencies, builds (optimised, asserts on) and runs the whole test suite.
# Editor tests need an X server: the suite runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithAsserts -DKESTREL_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$JOBS" --timeout 1500
