#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run, test, benchmark and fuzz the player.
# Does nothing when they are all there, so `make run` and `make test` can call it every time.
# Then installs the peers the end-to-end tests drive (scripts/install-peers.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

packages=(
  # build
  make cmake ninja-build g++ pkg-config
  # toolkit and video engine
  qt6-base-dev qt6-base-dev-tools
  libvlc-dev vlc-plugin-base vlc-plugin-video-output
  fonts-dejavu-core
  # the web console: HTTP server (with OpenSSL for HTTPS), password hashing
  libcpp-httplib-dev libssl-dev libcrypt-dev
  # tests, benchmarks, sanitizers and fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  # end-to-end tests on a virtual display, test media, reference player
  xvfb xauth openbox x11-utils x11-xserver-utils xdotool
  # the package and what starts it: make deb, the menu entry, the systemd user unit
  dpkg-dev desktop-file-utils systemd
  ffmpeg imagemagick mpv python3
  procps iproute2
  # the web console's tests: a real browser, an HTTP client, a Prometheus text parser
  chromium curl python3-prometheus-client
)

# shellcheck source=scripts/apt-install.sh
source "$here/apt-install.sh"
apt_install install-deps "${packages[@]}"

# OLA and the npm packages; it too does nothing when they are there.
"$here/install-peers.sh"
