# Sourced by the dependency scripts: which packages of a list are missing.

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

# Sets `missing` to the packages of `packages` that are not installed.
find_missing() {
  missing=()
  local p
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
}
