#!/usr/bin/env bash
# Debian packages the suite needs to build, test and run its demo.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    cmake ninja-build g++ pkg-config binutils \
    juce-modules-source \
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev \
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev \
    libasound2-dev libgl-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    xvfb xauth fonts-dejavu-core >/dev/null
