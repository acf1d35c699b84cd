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
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 300
# Every parser of outside input under libFuzzer with the address and undefined-behaviour checks: each
# target over its seed corpus and then a few seconds of fresh inputs.
bash "$root/scripts/fuzz.sh" --seconds 5 -j 3
