#!/usr/bin/env bash
# What the set-up scripts say when they cannot install the packages: one line
# that names the missing packages and the command that installs them, and a
# non-zero exit status. They run on copies of the scripts, with a dpkg-query
# that reports every package missing and a PATH of the few tools they use, so
# that nothing is ever installed.
#
#   setup_scripts_test.sh SOURCE
#
# Needs root (to run the scripts as an unprivileged user too); exit status 77
# (skipped) otherwise.
set -euo pipefail
source="$1"

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to run the scripts as another user"; exit 77; }
if command -v setpriv >/dev/null 2>&1; then
  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
elif command -v runuser >/dev/null 2>&1; then
  as_nobody=(runuser -u nobody --)
else
  echo "skipped: neither setpriv nor runuser is installed"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/repo/scripts"
cp "$source/scripts/install-deps" "$source/scripts/demo" "$work/repo/scripts/"
chmod 755 "$work/repo/scripts/"*

# PATH directories: the tools the scripts need before they install, with a
# dpkg-query that finds nothing installed; with and without apt-get, never
# with sudo.
tools() {
  local dir="$work/$1"
  shift
  mkdir -p "$dir"
  local tool
  for tool in bash grep id dirname "$@"; do ln -s "$(command -v "$tool")" "$dir/$tool"; done
}
tools apt
ln -s "$(command -v apt-get)" "$work/apt/apt-get" 2>/dev/null || true
tools noapt
tools nodpkg
for dir in apt noapt; do
  printf '#!/bin/sh\nexit 1\n' >"$work/$dir/dpkg-query"
  chmod 755 "$work/$dir/dpkg-query"
done

# As a regular expression (g++ holds two).
build_packages="cmake ninja-build g\\+\\+ pkg-config libtermkey-dev"
failures=0

# expect NAME PATTERN USER PATHDIR SCRIPT [ARGS...]: the script fails with
# one line of output that matches PATTERN (an extended regular expression).
expect() {
  local name="$1" pattern="$2" user="$3" path="$work/$4"
  shift 4
  local runner=()
  [ "$user" = nobody ] && runner=("${as_nobody[@]}")
  local output status=0
  output="$("${runner[@]}" env -i PATH="$path" HOME=/nonexistent "$@" 2>&1)" || status=$?
  local lines
  lines="$(printf '%s\n' "$output" | wc -l)"
  if [ "$status" -eq 0 ] || [ "$lines" -ne 1 ] || ! grep -qE "$pattern" <<<"$output"; then
    echo "FAILED: $name (exit status $status, $lines lines):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "passed: $name: $output"
  fi
}

expect "demo, not root, no sudo" \
  "^scripts/install-deps: missing packages: $build_packages; install them as root: apt-get install $build_packages\$" \
  nobody apt "$work/repo/scripts/demo"
expect "install-deps, not root, no sudo" \
  "^scripts/install-deps: missing packages: $build_packages libgtest-dev .*libvterm-dev .*clang clang-format libclang-rt-dev strace ncurses-bin ncurses-base; install them as root: apt-get install .*ncurses-base\$" \
  nobody apt "$work/repo/scripts/install-deps"
expect "demo, root, no apt-get" \
  "^scripts/install-deps: missing packages: $build_packages; this system has no apt-get: install them with its package manager \(on Debian: apt-get install $build_packages\)\$" \
  root noapt "$work/repo/scripts/demo"
expect "install-deps, not Debian" \
  "^scripts/install-deps: not a Debian system \(no dpkg-query\): install the equivalents of these Debian packages with your package manager: $build_packages libgtest-dev" \
  nobody nodpkg "$work/repo/scripts/install-deps"

# The demo asks for the build packages only.
demo_line="$("${as_nobody[@]}" env -i PATH="$work/apt" "$work/repo/scripts/demo" 2>&1 || true)"
if grep -qE 'clang|gtest|vterm|benchmark|strace' <<<"$demo_line"; then
  echo "FAILED: the demo asks for more than building needs: $demo_line"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
