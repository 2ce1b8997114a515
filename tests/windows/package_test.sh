#!/usr/bin/env bash
# The Windows zip as the "windows" package preset makes it, made here from
# this build: pagesort-VERSION-win64.zip holds exactly pagesort.exe,
# README.txt and LICENSE.txt; the texts have CR LF line ends and the
# version; the pagesort.exe in it runs and needs no DLL beside it.
#   package_test.sh SOURCE_DIR BUILD_DIR WINE_PREFIX VERSION
set -uo pipefail
source_dir="$1"
build_dir="$2"
prefix="$3"
version="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

(cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
zip="$work/out/pagesort-$version-win64.zip"
[ -f "$zip" ] || fail "no $(basename "$zip") in: $(ls "$work/out")"

names="$(cd "$work" && cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')"
[ "$names" = "LICENSE.txt README.txt pagesort.exe " ] || fail "the zip holds: $names"

mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip") || fail "cannot unzip"
for text in README.txt LICENSE.txt; do
  file="$work/unzipped/$text"
  lines="$(wc -l <"$file")"
  crlf="$(grep -c $'\r$' "$file")"
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
  [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$text does not end in CR LF"
done
grep -q "^pagesort $version for Windows"$'\r$' "$work/unzipped/README.txt" ||
  fail "README.txt does not name pagesort $version"
grep -q '@' "$work/unzipped/README.txt" && fail "README.txt holds an unreplaced @...@"
cmp -s <(tr -d '\r' <"$work/unzipped/LICENSE.txt") "$source_dir/LICENSE" ||
  fail "LICENSE.txt is not LICENSE"

# Alone in its directory, as a user unzips it.
output="$(cd "$work/unzipped" && bash "$source_dir/scripts/wine-run" "$prefix" pagesort.exe --version </dev/null)" ||
  fail "pagesort.exe --version failed: $output"
[ "$(head -n 1 <<<"$output")" = "pagesort $version" ] || fail "pagesort.exe --version: $output"
echo "ok: $(basename "$zip"): $names"
