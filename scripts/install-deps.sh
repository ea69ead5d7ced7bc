#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing.
#   install-deps.sh        everything: building, running, testing, benchmarks, packaging
#   install-deps.sh --run  only what building and running the two programs needs
# Needs root, or sudo when not run as root, only when something is missing.
set -euo pipefail

case "${1:-}" in
  "") only_run=0 ;;
  --run) only_run=1 ;;
  *)
    echo "usage: $0 [--run]" >&2
    exit 2
    ;;
esac

# Building and running the server and the client.
run_packages=(
  build-essential cmake
  qt6-base-dev libgl-dev  # brings Qt's X11 platform (qt6-qpa-plugins) too
  libasio-dev
  libxcb1-dev  # xcb/xproto.h: the X11 events that the lost-window handler reads
  libqt6svg6  # Qt's SVG icon engine: the windows' icons
  fonts-wqy-microhei fonts-freefont-ttf  # as COMMANDLINK_FONT_PACKAGES in CMakeLists.txt
  iproute2  # ss: scripts/start.sh starts the client once the server listens
)
# Besides, for the tests, the benchmarks and the package checks.
test_packages=(
  clang clang-format libclang-rt-14-dev
  libgtest-dev
  libfontconfig-dev  # the test that draws the log's stand-ins with our fonts alone
  xvfb x11-utils dbus at-spi2-core
  python3 python3-pytest python3-pyatspi python3-xlib
  desktop-file-utils python3-pil
  ibus ibus-libpinyin  # typing Chinese through an input method, end to end
  # The programs as Wayland clients, end to end. Running needs no qt6-wayland: without
  # it they run under Wayland through XWayland, as X11 programs.
  weston qt6-wayland
  unicode-data  # Unicode's tables: the tests of what the log shows, and their generator
  appstream groff-base gzip lintian mandoc
  libqscintilla2-qt6-dev  # only for the log view's comparison in bench/
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
)

packages=("${run_packages[@]}")
[ "$only_run" -eq 1 ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "install-deps.sh: installing them needs root: run this as root, or install sudo" \
      "and run it as a user allowed to use sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
