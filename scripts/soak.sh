#!/usr/bin/env bash
# Soak run, not part of CI: an hour of stereo processing with both stages on and random
# automation every block, logging the resident memory every minute; fails when the memory
# grows by more than 1 MB after the first minute.
# Usage: scripts/soak.sh [seconds=3600] [allowed growth in kB=1024]
# SOAK_BUILD_DIR (default build-soak; an optimised build without sanitizers), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${SOAK_BUILD_DIR:-build-soak}
cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=RelWithAsserts -DKESTREL_BENCH=OFF -DKESTREL_TOOLS=OFF >/dev/null
cmake --build "$DIR" -j "${JOBS:-$(nproc)}" --target kestrel_soak Kestrel
"$DIR/tests/reliability/kestrel_soak" "${1:-3600}" "${2:-1024}" | tee "$DIR/soak.log"
