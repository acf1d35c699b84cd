#!/usr/bin/env bash
# Formats the project's C++ sources with the repository's .clang-format.
#
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; lists the files that differ and fails if any does
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
formatter="${CLANG_FORMAT:-clang-format}"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
    differing=()
    for f in "${files[@]}"; do
        "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1 || differing+=("$f")
    done
    if [ ${#differing[@]} -gt 0 ]; then
        echo "Not formatted (run scripts/format.sh):"
        printf '  %s\n' "${differing[@]}"
        exit 1
    fi
    echo "Formatting: all ${#files[@]} files as .clang-format says"
else
    "$formatter" -i "${files[@]}"
fi
