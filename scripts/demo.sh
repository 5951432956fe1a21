#!/usr/bin/env bash
# Quick start: installs the dependencies, builds the release, installs the plug-in for
# this user (~/.clap) with kestrel-render (~/.local/bin), and renders a demo with its plot.
#   scripts/demo.sh             demo files go to ~/kestrel-demo
#   DEMO_DIR=/some/dir scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-release}
PREFIX=${PREFIX:-$HOME/.local}
DEMO_DIR=${DEMO_DIR:-$HOME/kestrel-demo}
JOBS=${JOBS:-$(nproc)}

step() { printf '\n==> %s\n' "$*"; }

step "Installing build dependencies (Debian packages)"
bash scripts/install-deps.sh

step "Building the release in $BUILD_DIR"
# CLAP's Linux convention: ~/.clap for a user install, <prefix>/lib/clap for a system one.
if [ "$PREFIX" = "$HOME/.local" ]; then CLAP_DIR="$HOME/.clap"; else CLAP_DIR="$PREFIX/lib/clap"; fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DKESTREL_CLAP_DIR="$CLAP_DIR" -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target Kestrel kestrel-render -j "$JOBS"

step "Installing Kestrel.clap and kestrel-render for $(id -un)"
cmake --install "$BUILD_DIR" | grep -v "^-- Up-to-date" || true
RENDER="$PREFIX/bin/kestrel-render"

step "Rendering the demo into $DEMO_DIR"
mkdir -p "$DEMO_DIR"
"$RENDER" --plugin "$CLAP_DIR/Kestrel.clap" --demo "$DEMO_DIR/kestrel-demo.wav" \
  --set "Input=8" --set "Output=6" --set "Ratio=4:1" \
  --save-state "$DEMO_DIR/kestrel-demo.state"

cat <<MSG

Done.
  Plug-in:        $CLAP_DIR/Kestrel.clap
  Renderer:       $RENDER
  Demo input:     $DEMO_DIR/kestrel-demo-input.wav   (synthesised drums, bass and voice)
  Demo output:    $DEMO_DIR/kestrel-demo.wav
  Plot:           $DEMO_DIR/kestrel-demo.png   (input/output level and gain change over time)
  Settings used:  $DEMO_DIR/kestrel-demo.state   (reuse with --state)

In a DAW: $CLAP_DIR is where CLAP hosts look for plug-ins on Linux. Start (or
rescan the plug-ins of) any CLAP host, e.g. Bitwig Studio or REAPER, and insert
"Kestrel (after UREI 1176LN)" by Orvane on an audio track.

Your own files:
  kestrel-render in.wav out.wav --set "Ratio=8:1" --set "Input=6.5" --plot out.png
  kestrel-render --list-params          (all parameters and their value texts)
MSG
case ":$PATH:" in
  *":$PREFIX/bin:"*) ;;
  *) echo "  ($PREFIX/bin is not on your PATH: add it, or call $RENDER)" ;;
esac
