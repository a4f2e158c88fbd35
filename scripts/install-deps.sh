#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the packages Orvanta needs that are not there yet, on Debian 12
# ("bookworm") or Debian 13 ("trixie").
#   scripts/install-deps.sh             build and run
#   scripts/install-deps.sh --package   also what building the Debian package needs
#   scripts/install-deps.sh --test      also everything the test suite uses
set -euo pipefail

# The release it runs on. The names below are the same on both but for the
# few set here: where a release has an unversioned name, that one.
# os_release FIELD: the field of os-release(5), read in a subshell.
os_release() {
  (
    # shellcheck source=/dev/null
    . /etc/os-release 2>/dev/null || . /usr/lib/os-release 2>/dev/null || true
    echo "${!1:-}"
  )
}
case "$(os_release ID):$(os_release VERSION_ID)" in
debian:12)
  # Bookworm's clang is 14, and its runtimes have no unversioned name.
  clang_runtimes=libclang-rt-14-dev
  ;;
debian:13)
  clang_runtimes=libclang-rt-dev
  ;;
*)
  echo "scripts/install-deps.sh supports Debian 12 (bookworm) and Debian 13 (trixie), not $(os_release PRETTY_NAME)" >&2
  exit 1
  ;;
esac

# libjpeg-dev: camera MJPG frames are decoded through libjpeg-turbo's own API
# (the library OpenCV already uses), which reports damage instead of printing it.
# libpipewire-0.3-dev: cameras through the desktop's PipeWire graph (the
# same name on Debian 12 and 13).
# qt6-wayland: Qt's Wayland plugin, so that in a Wayland session the window is
# native and Qt prints nothing about a missing plugin.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libopencv-dev libavformat-dev libavcodec-dev
  libavutil-dev libjpeg-dev libpipewire-0.3-dev fonts-liberation qt6-wayland)
if [[ "${1:-}" == "--package" || "${1:-}" == "--test" ]]; then
  # dpkg-dev: dpkg-shlibdeps works out the package's library dependencies;
  # appstream: the build asks its validator's version (whether the package
  # needs the missing homepage's lintian override, packaging/CMakeLists.txt).
  packages+=(dpkg-dev appstream)
fi
if [[ "${1:-}" == "--test" ]]; then
  # gtest/benchmark: unit tests and benchmarks; xvfb/xdotool/x11-utils/imagemagick:
  # end-to-end tests with real clicks and screenshots in a private X server;
  # python3: sends the window a real close request (standard library only);
  # ffmpeg: test clips and ffprobe checks of recorded files; opencv-doc: its
  # vtest.avi clip of people walking is the detector's real footage.
  # libswscale-dev: the benchmark's FFmpeg MJPEG decode, measured against ours.
  packages+=(libswscale-dev)
  packages+=(libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils imagemagick ffmpeg opencv-doc procps python3)
  # The package test: the desktop entry's validator, the launcher's videos
  # folder lookup, groff to check the manual page, lintian, and appstream's
  # validator for the software-centre listing.
  packages+=(desktop-file-utils xdg-user-dirs groff-base lintian appstream)
  # The launcher's refusal notice: gdbus, which it sends the notification
  # with, and Gio's Python bindings for the stand-in notification service.
  packages+=(libglib2.0-bin python3-gi)
  # The screen reader test: a private session bus, the accessibility bus and
  # its registry, and the Python bindings a screen reader reads them with.
  # dbus-daemon also runs the private buses of the bus tests (BusJoining,
  # NotificationBody, e2e.desktop_bus_test).
  packages+=(dbus at-spi2-core python3-pyatspi)
  # The Wayland test: a headless weston for the program to run on natively.
  packages+=(weston)
  # The PipeWire tests: a private PipeWire daemon and WirePlumber with fake
  # camera nodes (pw-cli comes with pipewire-bin), and the real camera
  # portal (its permission dialog is a stand-in of the tests' own).
  packages+=(pipewire pipewire-bin wireplumber xdg-desktop-portal)
  # Checks of the sources: formatting and the shell scripts.
  packages+=(clang-format shellcheck)
  # The fuzz targets: the release's clang and its runtimes (libFuzzer, the
  # sanitizers).
  packages+=(clang "$clang_runtimes")
  # The Debian 13 run (scripts/test-debian13.sh) makes its chroot with it.
  packages+=(debootstrap)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
