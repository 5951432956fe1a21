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

# A comma-decimal locale, so that the tests can check the state text under one.
ensure_locale() {
  local have
  have=$(locale -a 2>/dev/null || true)
  if ! grep -qix 'de_DE.utf8' <<<"$have"; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 ||
      echo "install-deps: could not generate de_DE.UTF-8 (locale tests will skip)" >&2
  fi
}

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_locale
