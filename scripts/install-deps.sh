#!/usr/bin/env bash
# install-deps.sh [--build]: installs the Debian 12 packages needed to build, run, test, benchmark
# and fuzz the player, then the peers the end-to-end tests drive (scripts/install-peers.sh). With
# --build, only what building the program and its package needs (make deb). Does nothing when they
# are all there, so `make run` and `make test` can call it every time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

build_packages=(
  make cmake ninja-build g++ pkg-config gzip
  # toolkit and video engine (libvlc's headers only: it is loaded at run time)
  qt6-base-dev qt6-base-dev-tools libxcb1-dev libxcb-shm0-dev libvlc-dev
  # the package: cpack's DEB generator asks dpkg-shlibdeps for the library dependencies
  dpkg-dev
)

# shellcheck source=scripts/apt-install.sh
source "$here/apt-install.sh"
if [[ ${1:-} == --build ]]; then
  apt_install install-deps "${build_packages[@]}"
  exit 0
fi

packages=(
  "${build_packages[@]}"
  # what the program plays with
  vlc-plugin-base vlc-plugin-video-output
  fonts-dejavu-core
  # the web console: HTTP server (with OpenSSL for HTTPS), password hashing
  libcpp-httplib-dev libssl-dev libcrypt-dev
  # tests, benchmarks, sanitizers and fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  # end-to-end tests on a virtual display, test media, reference player
  xvfb xauth openbox x11-utils x11-xserver-utils xdotool
  # what starts it: the menu entry, the systemd user unit
  desktop-file-utils systemd
  ffmpeg imagemagick mpv python3
  procps iproute2
  # make bench-sync: clocks of their own for the players
  faketime util-linux
  # the web console's tests: a real browser, an HTTP client, a Prometheus text parser
  chromium curl python3-prometheus-client
)

apt_install install-deps "${packages[@]}"

# OLA and the npm packages; it too does nothing when they are there.
"$here/install-peers.sh"
