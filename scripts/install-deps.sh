#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the editor need.
# Idempotent: prints nothing and touches nothing when everything is present.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config
  dpf-source                      # CLAP 1.1 headers under /usr/share/dpf/distrho/src/clap
  libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev libx11-dev libxtst-dev libstb-dev
  xvfb xauth x11-utils fonts-dejavu-core
  libsndfile1-dev libcli11-dev
  clang libclang-rt-14-dev
  valgrind locales
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
