#!/usr/bin/env bash
# Installs dependencies, builds (optimised, asserts on) and runs the whole test suite.
# Editor tests need an X server: the suite runs under xvfb-run.
# Under CI (CI=true) it then also runs the AddressSanitizer/UBSan suite
# (scripts/check-sanitizers.sh --ci) and a short run of each fuzzer (scripts/fuzz.sh --ci).
# SANITIZERS=0 skips those two, SANITIZERS=1 runs them outside CI too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
t0=$SECONDS
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithAsserts -DKESTREL_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

(cd "$BUILD_DIR" &&
  xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$JOBS" --timeout 1500)
echo "== suite: $((SECONDS - t0)) s including the build"

extra=${SANITIZERS:-}
if [ -z "$extra" ]; then
  case "${CI:-}" in true|1) extra=1 ;; *) extra=0 ;; esac
fi
if [ "$extra" = 1 ]; then
  t1=$SECONDS
  bash scripts/check-sanitizers.sh --ci
  echo "== sanitizers: $((SECONDS - t1)) s including the build"
  t1=$SECONDS
  bash scripts/fuzz.sh --ci
  echo "== fuzzers: $((SECONDS - t1)) s including the build"
fi
echo "== total: $((SECONDS - t0)) s"
