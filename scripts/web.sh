#!/usr/bin/env bash
# Builds the browser application into static/, the folder the host embeds.
# Installs the npm packages only when node_modules is missing or older than
# package-lock.json, and skips the build when nothing it reads has changed,
# so that an unchanged tree does not make CMake re-embed and relink.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
web=$root/web
out=$root/static
stamp=$web/node_modules/.web-build-stamp

cd "$web"

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "web: installing npm packages"
  # Dev dependencies are the build tools: install them whatever NODE_ENV says.
  npm ci --include=dev --no-audit --no-fund
fi

# Build settings read by Vite (VITE_*) are part of what the build depends on.
settings=$(env | grep '^VITE_' | sort || true)

needs_build() {
  [[ -f $out/index.html && -f $stamp ]] || return 0
  [[ $(cat "$stamp") == "$settings" ]] || return 0
  local newer
  newer=$(find index.html package-lock.json vite.config.ts tsconfig.json src public vite \
    -newer "$stamp" -print -quit)
  [[ -n $newer ]]
}

if needs_build; then
  echo "web: building into static/"
  NODE_ENV=production npx vite build --logLevel warn
  printf '%s' "$settings" >"$stamp"
else
  echo "web: static/ is up to date"
fi
