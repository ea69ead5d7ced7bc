#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the programs.
# Installs only what is missing; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake clang clang-format libclang-rt-14-dev
  qt6-base-dev libgl-dev libasio-dev libgtest-dev libfontconfig-dev
  libxcb1-dev  # xcb/xproto.h: the X11 events that the lost-window handler reads
  libqt6svg6  # Qt's SVG icon engine: the windows' icons
  fonts-wqy-microhei fonts-freefont-ttf  # as COMMANDLINK_FONT_PACKAGES in CMakeLists.txt
  iproute2 xvfb x11-utils dbus at-spi2-core
  python3 python3-pytest python3-pyatspi python3-xlib
  desktop-file-utils python3-pil
  ibus ibus-libpinyin  # typing Chinese through an input method, end to end
  weston qt6-wayland  # the programs as Wayland clients, end to end
  unicode-data  # Unicode's tables: the tests of what the log shows, and their generator
  appstream groff-base gzip lintian mandoc
  libqscintilla2-qt6-dev  # only for the log view's comparison in bench/
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
