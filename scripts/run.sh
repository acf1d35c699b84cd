#!/usr/bin/env bash
# Sets up the machine, builds the program it starts (nothing else), and starts it.
#   scripts/run.sh               the demo program: the simulated pedal and the demo web service (--demo)
#   scripts/run.sh --real-pedal  the product program: the pedal plugged in over USB and the maker's web service
# Any other arguments go to the demo program as they are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEDALYX_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
target=PedalyxDemo
program='DORQ Pedalyx Demo'
if [ $# -eq 0 ]; then
    set -- --demo
elif [ "$1" = "--real-pedal" ]; then
    shift
    target=Pedalyx
    program='DORQ Pedalyx'
fi
PEDALYX_BUILD_DIR="$build" PEDALYX_BUILD_TARGET="$target" bash "$root/scripts/build.sh"
app="$(find "$build" -type f -name "$program" -perm -u+x | head -n 1)"
exec "$app" "$@"
