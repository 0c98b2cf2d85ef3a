#!/usr/bin/env bash
# The page builder on a small page folder: it builds the scripts that the list names, and
# stops, naming the file, when the folder holds one that no script or sheet uses.
#   page_builder_check.sh PAGE_BUILDER
set -euo pipefail
builder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fresh folder: the kit, a script of one file, a script of a file and a folder whose part
# inlines a sheet, and a local sheet.
make_folder() {
  rm -rf "$work/page" "$work/out" && mkdir -p "$work/page/two" "$work/out"
  echo 'function pageKit() { return {}; }' >"$work/page/kit.js"
  echo 'function one(kit) {}' >"$work/page/one.js"
  echo 'function two(kit) { part(); }' >"$work/page/two.js"
  echo 'function part() { return INLINE_CSS("two.css"); }' >"$work/page/two/part.js"
  echo '.two{}' >"$work/page/two/two.css"
  echo '.sheet{}' >"$work/page/sheet.css"
}
files=(kit.js one.js two.js two/part.js two/two.css sheet.css)

# Runs the builder over the folder with `files` and the extra names given.
build() {
  "$builder" "$work/out" "$work/page" --files "${files[@]}" "$@" --kit kit.js --scripts one two \
    --local-sheets sheet.css --script-list "$work/out/list.cpp"
}

status=0
make_folder
if ! build >"$work/log" 2>&1; then
  echo "FAIL: the listed folder does not build: $(cat "$work/log")"; status=1
elif ! grep -q '"one.js",' "$work/out/list.cpp" || ! grep -q 'two(kit);' "$work/out/two.js"; then
  echo "FAIL: the built scripts or their list are not as expected"; status=1
fi

# A file left in the folder but not among the files (a stale staged copy) is not built in.
make_folder
echo 'function stale() {}' >"$work/page/two/stale.js"
if ! build >"$work/log" 2>&1 || grep -q stale "$work/out/two.js"; then
  echo "FAIL: a file outside the list went into a script"; status=1
fi

# Each file that nothing uses stops the build with its name.
for unused in extra.js extra/extra.js two/deeper/part.js unused.css; do
  make_folder
  mkdir -p "$(dirname "$work/page/$unused")" && echo 'function extra(kit) {}' >"$work/page/$unused"
  if build "$unused" >"$work/log" 2>&1; then
    echo "FAIL: built with page/$unused that no script uses"; status=1
  elif ! grep -qF "page/$unused is part of no page script" "$work/log"; then
    echo "FAIL: page/$unused: $(cat "$work/log")"; status=1
  fi
done
[ "$status" = 0 ] && echo "the page builder refuses every unused file"
exit $status
