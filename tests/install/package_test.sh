#!/usr/bin/env bash
# Installing and packaging pagesort, from a build directory.
#
#   package_test.sh prefix   SOURCE BUILD  cmake --install into a temporary prefix;
#                                          the manual page passes groff and mandoc
#   package_test.sh package  SOURCE BUILD  the Debian package as it is built for
#                                          distribution (the "package" preset, in
#                                          BUILD/package-test), for the two below
#   package_test.sh deb      SOURCE BUILD  that package installed in a scratch root:
#                                          program, manual page, copyright,
#                                          changelog, hardening, shared C++ run-time
#   package_test.sh lintian  SOURCE BUILD  lintian finds no error and no warning in it
#   package_test.sh alone    SOURCE BUILD  pagesort configures and builds without the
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
    gzip -dc "$man" >"$work/pagesort.1"
    head -n 1 "$work/pagesort.1" | grep -q '^\.TH PAGESORT 1 ' || fail "the manual page is not pagesort(1)"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT "FILE SYSTEMS" \
      SIGNALS FILES "THE JOURNAL" EXAMPLES COPYRIGHT "SEE ALSO"; do
      grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$work/pagesort.1" || fail "the manual page has no $section"
    done
    if command -v groff >/dev/null 2>&1; then
      warnings="$(groff -man -Tutf8 -ww -z "$work/pagesort.1" 2>&1)"
      [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
    fi
    # mandoc's checks include a missing date and a missing section.
    if command -v mandoc >/dev/null 2>&1; then
      warnings="$(mandoc -Tlint -Wstyle "$work/pagesort.1" 2>&1)" || true
      [ -z "$warnings" ] || fail "mandoc -Tlint: $warnings"
    else
      echo "mandoc is not installed: mandoc -Tlint was not run"
    fi
    # The program, its manual page, its copyright and its changelog.
    files="$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
    expected="./bin/pagesort ./share/doc/pagesort/changelog.gz ./share/doc/pagesort/copyright"
    expected+=" ./share/man/man1/pagesort.1.gz "
    [ "$files" = "$expected" ] || fail "installed: $files"
    ;;
  package)
    need cpack dpkg-buildflags dpkg-shlibdeps ninja
    out="$build/package-test"
    rm -rf "$out"
    mkdir -p "$out"
    { cmake --preset package -S "$source" -B "$out/build" &&
      cmake --build "$out/build" &&
      cpack -G DEB --config "$out/build/CPackConfig.cmake" -B "$out/deb"; } >"$out/build.log" 2>&1 ||
      { cat "$out/build.log" >&2; fail "building the package"; }
    ls "$out"/deb/pagesort_1.0_*.deb
    ;;
  deb | lintian)
    debs=("$build"/package-test/deb/pagesort_1.0_*.deb)
    [ -f "${debs[0]}" ] || fail "no package: the test install.package builds it"
    deb="${debs[0]}"
    if [ "$mode" = lintian ]; then
      need lintian
      # Info and pedantic tags are shown too; only errors and warnings fail.
      lintian --display-info --pedantic --fail-on error,warning "$deb" 2>&1 |
        grep -v '^running with root privileges' || [ "${PIPESTATUS[0]}" -eq 0 ] ||
        fail "lintian found errors or warnings"
    else
      need dpkg dpkg-deb dpkg-parsechangelog readelf
      [ "$(dpkg-deb -f "$deb" Package)" = pagesort ] || fail "the package is not named pagesort"
      maintainer="$(dpkg-deb -f "$deb" Maintainer)"
      [ "$maintainer" = "pagesort authors <pagesort@example.org>" ] || fail "Maintainer: $maintainer"
      depends="$(dpkg-deb -f "$deb" Depends)"
      echo "Depends: $depends"
      # From the shared libraries pagesort links, the C++ run-time among them.
      for library in libc6 libtermkey1 libstdc++6; do
        grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
      done

      # Installed by dpkg into a root of its own (as a normal user too); the
      # libraries it depends on are the system's.
      root="$work/root"
      mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
      touch "$root/var/lib/dpkg/status"
      PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$root" --log=/dev/null --force-depends \
        --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -i into a scratch root"; }
      listed="$(dpkg --root="$root" -L pagesort | sort | tr '\n' ' ')"
      for file in /usr/bin/pagesort /usr/share/man/man1/pagesort.1.gz \
        /usr/share/doc/pagesort/copyright /usr/share/doc/pagesort/changelog.gz; do
        grep -q " $file " <<<" $listed" || fail "dpkg -L lacks $file: $listed"
        [ -f "$root$file" ] || fail "not installed: $file"
      done
      program="$root/usr/bin/pagesort"
      "$program" --version >"$work/version" || fail "the installed pagesort does not run"
      grep -qx "pagesort 1.0" "$work/version" || fail "--version: $(cat "$work/version")"
      grep -q "MIT License" "$work/version" || fail "--version names no licence"
      gzip -dc "$root/usr/share/man/man1/pagesort.1.gz" >"$work/pagesort.1"
      grep -q '^\.TH PAGESORT 1 ' "$work/pagesort.1" || fail "the manual page is not pagesort(1)"

      # The copyright file is machine-readable and holds the LICENSE's text.
      copyright="$root/usr/share/doc/pagesort/copyright"
      head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
        fail "the copyright file is not in the machine-readable format"
      awk '/^License: Expat$/ { n++ } n == 2 && !/^License:/' "$copyright" |
        sed -e 's/^ //' -e 's/^\.$//' >"$work/licence"
      tail -n +5 "$source/LICENSE" | diff - "$work/licence" >&2 ||
        fail "the copyright file's licence text is not the LICENSE's"
      # A changelog that dpkg reads.
      gzip -dc "$root/usr/share/doc/pagesort/changelog.gz" >"$work/changelog"
      [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = 1.0 ] ||
        fail "the changelog has no entry for 1.0"

      # Built as Debian builds its packages: bind now, a read-only relocation
      # table, fortified calls, and the shared C++ run-time.
      readelf -dW "$program" >"$work/dynamic"
      grep -q 'BIND_NOW' "$work/dynamic" || fail "not linked with -z now"
      grep -q 'NEEDED.*\[libstdc++\.so\.6\]' "$work/dynamic" || fail "the C++ run-time is not shared"
      readelf -lW "$program" >"$work/segments"
      grep -q GNU_RELRO "$work/segments" || fail "no RELRO"
      readelf -sW --dyn-syms "$program" >"$work/symbols"
      grep -q '__[a-z]*_chk@' "$work/symbols" || fail "no fortified calls"
    fi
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
