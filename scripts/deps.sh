#!/usr/bin/env bash
# Installs the system packages the build and the tests need, only those that
# are missing, so a second run costs a fraction of a second.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libgpiod-dev
  libgtest-dev libgmock-dev
)

# shellcheck source=packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
find_missing

# The browser application needs Node.js with npm (any source will do: a
# distribution or vendor package both count) and a headless Chromium for the
# end-to-end tests.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v chromium >/dev/null 2>&1 || missing+=(chromium)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
