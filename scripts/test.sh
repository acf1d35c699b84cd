#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite under a virtual display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEDALYX_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
# The sources as .clang-format lays them out.
bash "$root/scripts/format.sh" --check
# Warnings in the project's own code fail the build here.
PEDALYX_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DPEDALYX_WERROR=ON "$@"
cd "$build"
# ctest's status is what counts: xvfb-run's own clean-up fails when its X server has already gone.
status_file="$(mktemp)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c 'ctest --output-on-failure --parallel "$(nproc)" --timeout 300; echo $? >"$0"' "$status_file" || true
status="$(cat "$status_file")"
rm -f "$status_file"
[ "${status:-1}" -eq 0 ]
# Every parser of outside input under libFuzzer with the address and undefined-behaviour checks: each
# target over its seed corpus and then a few seconds of fresh inputs.
bash "$root/scripts/fuzz.sh" --seconds 5 -j 3
