#!/usr/bin/env bash
# Sets up the machine, builds the application (nothing else), and starts it.
#   scripts/run.sh               the demo: the simulated pedal and the demo web service (--demo)
#   scripts/run.sh --real-pedal  the pedal plugged in over USB and the maker's web service
# Any other arguments go to the application as they are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEDALYX_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
PEDALYX_BUILD_DIR="$build" PEDALYX_BUILD_TARGET=Pedalyx bash "$root/scripts/build.sh"
app="$(find "$build" -type f -name 'DORQ Pedalyx' -perm -u+x | head -n 1)"
if [ $# -eq 0 ]; then
    set -- --demo
elif [ "$1" = "--real-pedal" ]; then
    shift
fi
exec "$app" "$@"
