#!/usr/bin/env bash
# Installs the system packages the build and the tests need, only those that
# are missing, so a second run costs a fraction of a second.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libgpiod-dev
  libgtest-dev libgmock-dev
)

# True when the package is installed for this machine's architecture (or for
# all). With a second architecture added (the armel build), a library may be
# installed twice, and only the native copy counts here; "name:arch" asks for
# that architecture's copy.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [[ $1 == *:* ]] || arch=$native
  { dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null || true; } |
    grep -qE "^install ok installed ($arch|all)$"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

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
