#!/usr/bin/env bash
# Installs a build into a scratch folder and validates what the desktop reads from it: the
# AppStream component (with its desktop entry and icon, as a software centre resolves
# them) and the desktop entry itself.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" >/dev/null
prefix=$(cmake -L -N "$build" | sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')
root="$stage$prefix"
id=app.corvale.studio

status=0
for file in "share/metainfo/$id.metainfo.xml" "share/applications/$id.desktop"; do
  [ -f "$root/$file" ] || { echo "not installed: $file"; status=1; }
done
[ $status -eq 0 ] || exit $status

echo "== appstreamcli validate-tree"
appstreamcli validate-tree --no-net --pedantic "$root" || status=1
echo "== desktop-file-validate"
desktop-file-validate "$root/share/applications/$id.desktop" || status=1
# The update hand-off opens appstream://<id>; the component must carry that id and the
# version the program reports.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -q "<id>$id</id>" "$root/share/metainfo/$id.metainfo.xml" || { echo "component id is not $id"; status=1; }
grep -q "<release version=\"$version\"" "$root/share/metainfo/$id.metainfo.xml" ||
  { echo "no release entry for $version"; status=1; }

# The program finds the application's library beside its bin folder: without a display it
# gets past the single-instance guard and the loading, and stops at the display check.
echo "== the installed program loads the application"
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:PATH=//p' "$build/CMakeCache.txt")
runtime=$(mktemp -d -p "$stage")
code=0
output=$(env -i HOME="$stage" XDG_RUNTIME_DIR="$runtime" "$root/$bindir/corvale-studio" 2>&1) || code=$?
if [ $code -ne 101 ] || [ "$output" != "could not start Corvale Studio: cannot open the display" ]; then
  echo "the installed program did not reach the display check (exit $code): $output"; status=1
fi
# "Open with" asks GIO's associations of a helper beside the application's library.
echo "== the installed GIO helper answers"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
answer=$(env -i HOME="$stage" "$root/$libdir/corvale-studio/corvale-studio-gio-apps" image/png 2>&1) || {
  echo "the GIO helper failed: $answer"; status=1; }
case "$answer" in image/png=*) ;; *) echo "the GIO helper answered: $answer"; status=1 ;; esac
exit $status
