#!/usr/bin/env bash
# Configures and builds everything into build/ (or $PEDALYX_BUILD_DIR). Extra arguments go to cmake.
# PEDALYX_BUILD_TARGET names one target to build instead of everything (scripts/run.sh builds only the
# application).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEDALYX_BUILD_DIR:-$root/build}"
generator=()
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" "$@"
target=()
[ -n "${PEDALYX_BUILD_TARGET:-}" ] && target=(--target "$PEDALYX_BUILD_TARGET")
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${target[@]}"
