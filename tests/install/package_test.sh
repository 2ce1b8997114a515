#!/usr/bin/env bash
# Installing and packaging pagesort, from a build directory.
#
#   package_test.sh prefix  SOURCE BUILD   cmake --install into a temporary prefix
#   package_test.sh deb     SOURCE BUILD   cpack -G DEB, and what the package holds
#   package_test.sh alone   SOURCE BUILD   pagesort configures and builds without the
#                                          test packages; a missing libtermkey is named
#
# Exit status 77 (a skipped test) when a tool the case needs is not installed.
set -euo pipefail
mode="$1" source="$2" build="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

case "$mode" in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    [ -x "$work/prefix/bin/pagesort" ] || fail "no bin/pagesort in the prefix"
    version="$("$work/prefix/bin/pagesort" --version | head -n 1)"
    [ "$version" = "pagesort 1.0" ] || fail "installed pagesort --version gave '$version'"
    man="$work/prefix/share/man/man1/pagesort.1.gz"
    [ -f "$man" ] || fail "no share/man/man1/pagesort.1.gz in the prefix"
    gzip -dc "$man" | head -n 1 | grep -q '^\.TH PAGESORT 1 ' || fail "the manual page is not pagesort(1)"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES "THE JOURNAL" EXAMPLES; do
      gzip -dc "$man" | grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" || fail "the manual page has no $section"
    done
    if command -v groff >/dev/null 2>&1; then
      warnings="$(gzip -dc "$man" | groff -man -Tutf8 -ww -z 2>&1)"
      [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
    fi
    # Nothing but the program and its manual page.
    files="$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
    [ "$files" = "./bin/pagesort ./share/man/man1/pagesort.1.gz " ] || fail "installed: $files"
    ;;
  deb)
    need cpack dpkg-deb dpkg-shlibdeps
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    debs=("$work"/package/pagesort_1.0_*.deb)
    [ -f "${debs[0]}" ] || fail "no pagesort_1.0_*.deb: $(ls "$work/package")"
    contents="$(dpkg-deb -c "${debs[0]}")"
    echo "$contents"
    grep -qE ' \./usr/bin/pagesort$' <<<"$contents" || fail "the package has no usr/bin/pagesort"
    grep -qE ' \./usr/share/man/man1/pagesort\.1\.gz$' <<<"$contents" ||
      fail "the package has no usr/share/man/man1/pagesort.1.gz"
    [ "$(dpkg-deb -f "${debs[0]}" Package)" = pagesort ] || fail "the package is not named pagesort"
    depends="$(dpkg-deb -f "${debs[0]}" Depends)"
    echo "Depends: $depends"
    # From the shared libraries pagesort links.
    for library in libc6 libtermkey1; do
      grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
    done
    ;;
  alone)
    need ninja
    # pkg-config sees libtermkey only; GoogleTest and Google Benchmark cannot
    # be found either.
    mkdir "$work/pc" "$work/nothing"
    for module in termkey; do
      ln -s "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$work/pc/"
    done
    PKG_CONFIG_LIBDIR="$work/pc" cmake -S "$source" -B "$work/alone" -G Ninja \
      -DPAGESORT_TESTS=OFF -DPAGESORT_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/alone.log" 2>&1 ||
      { cat "$work/alone.log" >&2; fail "configure with the tests off"; }
    cmake --build "$work/alone" --target pagesort >"$work/build.log" 2>&1 ||
      { cat "$work/build.log" >&2; fail "build with the tests off"; }
    [ "$("$work/alone/pagesort" --version | head -n 1)" = "pagesort 1.0" ] || fail "the build runs"

    # Without libtermkey the configure step says what to install, and how to
    # do without the test packages.
    if PKG_CONFIG_LIBDIR="$work/nothing" cmake -S "$source" -B "$work/none" -G Ninja \
      >"$work/none.log" 2>&1; then
      fail "configure succeeded without libtermkey"
    fi
    message="$(tr -s ' \n' ' ' <"$work/none.log")"
    grep -q "libtermkey-dev" <<<"$message" || fail "no libtermkey-dev in: $message"
    grep -q -- "-DPAGESORT_TESTS=OFF" <<<"$message" || fail "no -DPAGESORT_TESTS=OFF in: $message"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "passed: $mode"
