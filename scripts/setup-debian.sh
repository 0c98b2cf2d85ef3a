#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
set -euo pipefail

packages=(
  # build
  cmake g++ make ninja-build pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev
  libx11-dev libxcb1-dev libxcb-xkb-dev libidn2-dev libgtest-dev
  # run and test
  xvfb xauth dbus dbus-bin dbus-x11 xdotool openssl iproute2 util-linux python3 python3-gi python3-xlib
  gir1.2-glib-2.0 gir1.2-gtk-3.0
  libglib2.0-bin glib-networking ca-certificates
  # a small window manager for the engine tests that need one (keep-above)
  openbox
  # fuzzing (libFuzzer with the sanitizers) and the warning check under a second compiler
  clang libclang-rt-14-dev
  # validating what `cmake --install` puts in place; the "Open with" tests' system MIME cache
  appstream desktop-file-utils
  # X11 grab tests type through XTEST; GIO finds the "Open with" types in the MIME database
  libxcb-xtest0-dev shared-mime-info
  # the "Open with" tests ask xdg-mime, as xdg-open does, for each type's default, also in a
  # language locale that they make with localedef
  xdg-utils locales
  # ... and KDE's KService (kbuildsycoca5, ktraderclient5), whose order they compare too
  libkf5service-bin kde-cli-tools
  # ... and KConfig's own writer (kwriteconfig5), as a KDE program rewrites a list they read
  libkf5config-bin
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
