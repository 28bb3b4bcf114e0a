#!/bin/sh
# Installs the page's npm packages when the lock file is newer than the installed tree (or nothing
# is installed), then touches the stamp file given as the argument. Build trees share the source
# tree's node_modules, so the check and the install run under the same lock as the page build.
set -eu
stamp=$1
cd "$(dirname "$0")/.."
exec 9>.build.lock
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
touch "$stamp"
