#!/usr/bin/env bash
# Sets up the machine, builds, and starts the application. Arguments go to the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEDALYX_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
PEDALYX_BUILD_DIR="$build" bash "$root/scripts/build.sh"
app="$(find "$build" -type f -name 'DORQ Pedalyx' -perm -u+x | head -n 1)"
exec "$app" "$@"
