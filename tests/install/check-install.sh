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
exit $status
