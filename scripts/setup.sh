#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again; asks nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source libasound2-dev libcurl4-gnutls-dev libfreetype-dev libgtk-3-dev
    libwebkit2gtk-4.0-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libgl-dev libjpeg-dev libpng-dev zlib1g-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libstb-dev
    clang clang-format libclang-rt-14-dev
    xvfb xauth x11-apps xdotool imagemagick fontconfig-config
    fonts-dejavu-core fonts-noto-cjk fonts-liberation2
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JUCE's font scan takes only .ttf, .otf, .pfb and .pcf files, while Debian ships the CJK faces as .ttc
# collections. Links with an .otf name in a font folder it scans let it find them ("Noto Sans CJK JP",
# regular and bold, stands in for the Japanese user interface's font).
cjk_links=/usr/local/share/fonts/pedalyx-cjk
for collection in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc; do
    link="$cjk_links/$(basename "$collection" .ttc).otf"
    if [ -f "$collection" ] && [ "$(readlink "$link" 2>/dev/null)" != "$collection" ]; then
        $SUDO mkdir -p "$cjk_links"
        $SUDO ln -sfn "$collection" "$link"
    fi
done
