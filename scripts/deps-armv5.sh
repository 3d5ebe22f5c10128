#!/usr/bin/env bash
# Installs what the ARMv5 (Debian armel) build and its emulated tests need:
# the cross compiler, the armel libraries through multiarch, and qemu user-mode
# emulation registered with binfmt_misc (so that an armel program can execve
# another armel program, as the restart in place does). Only what is missing
# is installed, so a second run costs a fraction of a second.
set -euo pipefail

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

# Boost is used as headers only: the host's package serves both builds
# (libboost1.81-dev is Multi-Arch: same, so the armel one may sit beside it
# but is not needed). nlohmann-json3-dev is architecture-independent.
packages=(
  g++-arm-linux-gnueabi binutils-arm-linux-gnueabi cmake make pkg-config file
  libboost1.81-dev nlohmann-json3-dev
  libcurl4-openssl-dev:armel libssl-dev:armel libgpiod-dev:armel libatomic1:armel
  qemu-user qemu-user-binfmt
)

if ! dpkg --print-foreign-architectures | grep -qx armel; then
  echo "armv5: adding the armel architecture to dpkg"
  $sudo dpkg --add-architecture armel
fi

# shellcheck source=packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
find_missing

# A Multi-Arch: same library must have the same version for amd64 and armel.
# Debian's security archive no longer carries armel, so an amd64 library may be
# at another version than the armel one; such amd64 libraries are moved to the
# armel version (from the same release), which keeps both installable. Every
# armel library of the closure is named explicitly: left to itself, apt's
# resolver gives up on the pairs it would have to hold back.
armel_closure() {
  local p n iv cv
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null | grep -E '^[a-z0-9][^ ]*:armel$' | sort -u |
    while read -r p; do
      echo "$p"
      n=${p%:armel}
      iv=$(dpkg-query -W -f='${Version}' "$n:amd64" 2>/dev/null) || continue
      [[ -n $iv ]] || continue
      cv=$(apt-cache policy "$p" | awk '/Candidate:/ { print $2 }')
      [[ -n $cv && $cv != "(none)" && $cv != "$iv" ]] || continue
      apt-cache madison "$n:amd64" | awk -F' [|] ' '{ print $2 }' | grep -qxF "$cv" && echo "$n:amd64=$cv"
    done
}

if ((${#missing[@]})); then
  echo "armv5: installing ${missing[*]}"
  $sudo apt-get update -qq
  armel=()
  for p in "${missing[@]}"; do [[ $p == *:armel ]] && armel+=("$p"); done
  aligned=()
  if ((${#armel[@]})); then mapfile -t aligned < <(armel_closure "${armel[@]}"); fi
  moved=$(printf '%s\n' "${aligned[@]}" | grep ':amd64=' | tr '\n' ' ' || true)
  [[ -z $moved ]] || echo "armv5: aligning amd64 libraries with armel: $moved"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends --allow-downgrades \
    "${missing[@]}" "${aligned[@]}"
fi

# Keeps apt from moving the amd64 copy of a shared library away from its armel
# twin later (an upgrade from the security archive would leave them
# uninstallable together, and every later apt-get install would fail): each
# Multi-Arch: same library installed for both is pinned to the armel version.
pins=/etc/apt/preferences.d/telvohost-armel
pin_text=$(
  echo "# Written by telvohost's scripts/deps-armv5.sh: Multi-Arch: same libraries installed for"
  echo "# amd64 and armel stay at the armel version so that both copies remain installable."
  dpkg-query -W -f='${binary:Package} ${Version} ${Multi-Arch} ${Status}\n' '*:armel' 2>/dev/null |
    awk '$3 == "same" && $6 == "installed" { sub(/:armel$/, "", $1); print $1, $2 }' | sort |
    while read -r n v; do
      installed "$n" || continue
      printf '\nPackage: %s\nPin: version %s\nPin-Priority: 1001\n' "$n" "$v"
    done
)
if [[ ! -f $pins || $(cat "$pins") != "$pin_text" ]]; then
  printf '%s\n' "$pin_text" | $sudo tee "$pins" >/dev/null
fi

# binfmt_misc: mounted and holding the qemu-arm entry. Without a running
# systemd the package's registration may not have happened; do it here from
# the package's own description. Failing that the emulated restart-in-place
# tests skip with a message, everything else still runs.
binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/register ]]; then
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    echo "armv5: cannot mount binfmt_misc; the restart-in-place tests under emulation will skip" >&2
fi
if [[ -e $binfmt/register && ! -e $binfmt/qemu-arm ]]; then
  conf=/usr/lib/binfmt.d/qemu-arm.conf
  if [[ -f $conf && -x /lib/systemd/systemd-binfmt ]]; then
    $sudo /lib/systemd/systemd-binfmt "$conf" 2>/dev/null || true
  elif command -v update-binfmts >/dev/null 2>&1; then
    $sudo update-binfmts --enable qemu-arm 2>/dev/null || true
  fi
  [[ -e $binfmt/qemu-arm ]] ||
    echo "armv5: could not register qemu-arm with binfmt_misc; the restart-in-place tests under emulation will skip" >&2
fi
