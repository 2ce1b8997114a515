#!/usr/bin/env bash
# scripts/demo when pagesort does not build: the build's own output and a
# line that says so, and a non-zero exit status. It runs a copy of the
# scripts with a cmake that fails and a dpkg-query that finds every package
# installed, so that nothing is installed or built.
#
#   demo_build_errors_test.sh SOURCE
set -euo pipefail
source="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$source/scripts/install-deps" "$source/scripts/demo" "$work/repo/scripts/"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
# Ninja shows a compiler's errors on standard output.
printf '#!/bin/sh\necho "src/main.cpp:3:1: error: the build broke here"\nexit 1\n' >"$work/bin/cmake"
chmod 755 "$work/bin/"* "$work/repo/scripts/"*

status=0
output="$(PATH="$work/bin:$PATH" "$work/repo/scripts/demo" </dev/null 2>&1)" || status=$?
failures=0
if [ "$status" -eq 0 ]; then
  echo "FAILED: the demo succeeded although the build failed"
  failures=1
fi
for expected in "src/main.cpp:3:1: error: the build broke here" \
  "scripts/demo: building pagesort failed (its output is above)"; do
  if ! grep -qF "$expected" <<<"$output"; then
    echo "FAILED: the demo's output lacks: $expected"
    failures=1
  fi
done
echo "$output"
[ "$failures" -eq 0 ]
