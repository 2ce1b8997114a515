#!/usr/bin/env bash
# pagesort.exe under Wine against the Linux build, on real files: for each
# case of the table both builds run on their own copy of one menu directory,
# with the same arguments and the same standard input, and must leave
#   - the same screen bytes (standard output, redirected to a file),
#   - the same files in the directory, by name and byte for byte,
#   - the same exit status,
#   - the same lines on standard error, but for what is each system's own:
#     the words for a cause (strerror's, FormatMessage's), the line end (LF,
#     CR LF) and the separator in a path ('/', '\').
#
#   same_as_linux_test.sh SOURCE_DIR LINUX_PAGESORT WINDOWS_PAGESORT WINE_PREFIX
#
# What Wine cannot show is marked where a case meets it: Wine runs as root
# here and does not enforce the read-only attribute, so the read-only case
# shows the Win32 platform's own check, not Windows' refusal.
set -uo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 SOURCE_DIR LINUX_PAGESORT WINDOWS_PAGESORT WINE_PREFIX" >&2
  exit 2
fi
source_dir="$1"
linux="$2"
windows="$3"
prefix="$4"
wine_run=(bash "$source_dir/scripts/wine-run" "$prefix")

work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failed=0
ran=0

# --- Menu pages, as the menu program writes them (lines end in CR LF) ---

# page TITLE [ENTRIES]: a page, its title line and 20 entry records (or as
# many as ENTRIES says: a short page).
page() {
  printf '"%s"\r\n' "$1"
  local i
  for i in $(seq 1 "${2:-20}"); do
    printf '"%s item %d","C:","\\MENU","RUN.BAT","B",0,"nopass"\r\n' "$1" "$i"
  done
}

# Six complete pages out of title order, two of them with a password.
six_pages() {
  local titles=(Fox Alpha Echo Bravo Delta Charlie) n
  for n in 1 2 3 4 5 6; do page "${titles[n - 1]}" >"PAGE$n.DAT"; done
  printf 'alpha pw\r\n' >PAGE2.PAS
  printf 'delta pw\r\n' >PAGE5.PAS
}
# Complete pages in title order: a run changes nothing.
sorted_pages() {
  page Alpha >PAGE1.DAT
  printf 'alpha pw\r\n' >PAGE1.PAS
  page Bravo >PAGE2.DAT
}
one_page() { page Seven >PAGE7.DAT; }
no_page() {
  page Zero >PAGE0.DAT
  printf 'lonely\r\n' >PAGE4.PAS
}
# A short page (a title and three entries) beside a complete one: the run
# completes it to 20 entries.
short_page() {
  page Zulu >PAGE1.DAT
  page Alpha 3 >PAGE2.DAT
  printf 'alpha pw\r\n' >PAGE2.PAS
}
short_page_alone() { page Alone 1 >PAGE3.DAT; }
# A page whose last record ends inside its fields: Input past end of file.
damaged_page() {
  six_pages
  printf '"Echo"\r\n"a","b"' >PAGE3.DAT
}
read_only_page() {
  six_pages
  chmod a-w PAGE3.DAT
}
# The menu in a directory whose name is not ASCII.
non_ascii_directory() {
  local name
  name="$(printf 'Men\xC3\xBC \xE2\x82\xAC')" # "Menü €" in UTF-8
  mkdir "$name" && (cd "$name" && six_pages)
}
# A page saved by a Linux editor: its lines end in LF alone.
lf_page() {
  six_pages
  page Echo | tr -d '\r' >PAGE3.DAT
}
# Files of other names that the run leaves alone, and a page found by
# another letter case.
other_names() {
  page Second >page1.dat
  page First >PAGE2.DAT
  local name
  for name in PAGE0.DAT PAGE41.DAT PAGE07.DAT PPASS41.BAK PAGE1.DATX XPAGE1.DAT PAGE3.TXT; do
    printf 'keep %s\r\n' "$name" >"$name"
  done
}
# What a run left when it was killed (SIGKILL, as a crash ends it) at its
# Nth flush, with its journal: kill_at_flush N PROGRAM... The first flush is
# the journal's, before any change. At the fourth one the run has moved its
# pages aside and written the new ones, and has not committed them; the two
# builds are not at the same file then (the Linux build also syncs the
# directory), but both are before the commit.
kill_at_flush() {
  if ! command -v strace >/dev/null 2>&1; then
    echo "strace is needed to kill a run at one of its flushes" >&2
    return 1
  fi
  local n="$1"
  shift
  # Under Wine, FlushFileBuffers is an fsync of the program's own process.
  # (In a shell of its own, which tells of the kill on its standard error.)
  (
    strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=KILL:when="$n" "$@" -y \
      >/dev/null 2>&1 </dev/null
    true
  ) 2>/dev/null
  [ -e PAGESORT.JNL ]
}
# kill_build N BUILD: the build that is to recover it, killed.
kill_build() {
  six_pages
  if [ "$2" = linux ]; then
    kill_at_flush "$1" "$linux"
  else
    kill_at_flush "$1" "${wine_run[@]}" "$windows"
  fi
}
killed_before_commit() { kill_build 4 "$1"; }
killed_before_any_change() { kill_build 1 "$1"; }
# One directory that the Linux build left, copied for both builds.
killed_by_linux() {
  local left="$work/left-by-linux"
  if [ ! -d "$left" ]; then
    mkdir "$left" && (cd "$left" && kill_build 4 linux) || return 1
  fi
  cp -a "$left/." .
}

# --- Running both builds ---

# The directory's files, each name with the bytes' checksum, in name order.
listing() {
  (cd "$1" && LC_ALL=C find . -mindepth 1 -printf '%P %y\n' | LC_ALL=C sort |
    while read -r name type; do
      if [ "$type" = f ]; then
        echo "$name $(sha1sum <"$name" | cut -c1-40)"
      else
        echo "$name ($type)"
      fi
    done)
}

# The directory as the build BUILD names it: DIR itself on Linux, on
# Windows its path on Wine's drive Z:, the root of the Linux file system.
system_path() {
  if [ "$1" = linux ]; then
    echo "$2"
  else
    echo "Z:$(sed 's|/|\\|g' <<<"$2")"
  fi
}

# The lines of standard error of BUILD, whose menu directory is DIR, as both
# systems can agree on them: with LF line ends (Windows ends them with CR
# LF, its own line end), the menu directory as @DIR@ and '/' between a
# directory and its files (Windows writes '\\'), and without the system's
# words for a cause (the last ": ..." part before "(error N)").
agreed_errors() {
  local text
  text="$(tr -d '\r' <"$3")"
  text="${text//"$(system_path "$1" "$2")"/@DIR@}"
  sed -E 's|\\|/|g; s/: [^:]*( \(error [0-9]+\))/:\1/' <<<"$text"
}

# Standard output of the Windows build with the lines of --help that name
# each system's own commands and manual as the Linux build writes them.
agreed_output() {
  sed -e 's|^copy PAGE\*\.\* D:\\BACKUP\\$|cp -p PAGE*.DAT PAGE*.PAS /backup/|' \
    -e 's|^See README\.txt for the journal|See pagesort(1) for the journal|' "$1"
}

# check NAME SETUP INPUT ARGUMENT...: runs both builds on the menu that
# SETUP makes (called with the build's name, in the menu directory). INPUT is the bytes of standard input, or - for none
# (/dev/null). In the arguments, @DIR@ stands for the menu directory's
# absolute path (as each system writes it) and @IN@ makes the run start in
# the menu directory instead of above it.
check() {
  local name="$1" setup="$2" input="$3"
  shift 3
  ran=$((ran + 1))
  local case_dir="$work/$ran"
  local build
  for build in linux windows; do
    mkdir -p "$case_dir/$build/menu"
    if ! (cd "$case_dir/$build/menu" && "$setup" "$build"); then
      echo "FAILED: $name: the menu could not be made"
      failed=$((failed + 1))
      return
    fi
  done
  for build in linux windows; do
    local dir="$case_dir/$build" start="$case_dir/$build" arguments=() argument
    for argument in "$@"; do
      case "$argument" in
        @IN@) start="$dir/menu" ;;
        @DIR@) arguments+=("$(system_path "$build" "$dir/menu")") ;;
        *) arguments+=("$argument") ;;
      esac
    done
    local program=("$linux")
    [ "$build" = windows ] && program=("${wine_run[@]}" "$windows")
    (
      cd "$start" || exit 99
      if [ "$input" = - ]; then
        "${program[@]}" "${arguments[@]}" </dev/null
      else
        printf '%s' "$input" | "${program[@]}" "${arguments[@]}"
      fi
    ) >"$dir/out" 2>"$dir/err"
    echo $? >"$dir/status"
  done

  local differs=()
  cmp -s "$case_dir/linux/status" "$case_dir/windows/status" || differs+=("exit status")
  agreed_output "$case_dir/windows/out" | cmp -s "$case_dir/linux/out" - ||
    differs+=("standard output")
  [ "$(listing "$case_dir/linux/menu")" = "$(listing "$case_dir/windows/menu")" ] ||
    differs+=("files")
  [ "$(agreed_errors linux "$case_dir/linux/menu" "$case_dir/linux/err")" = \
    "$(agreed_errors windows "$case_dir/windows/menu" "$case_dir/windows/err")" ] ||
    differs+=("standard error")
  if [ ${#differs[@]} -eq 0 ]; then
    echo "ok: $name (status $(cat "$case_dir/linux/status"))"
    return
  fi
  failed=$((failed + 1))
  echo "FAILED: $name: ${differs[*]} differ"
  for build in linux windows; do
    echo "  $build: status $(cat "$case_dir/$build/status")"
    echo "  $build: standard error:"
    sed 's/^/    /' "$case_dir/$build/err"
    echo "  $build: files:"
    listing "$case_dir/$build/menu" | sed 's/^/    /'
  done
  if ! cmp -s "$case_dir/linux/out" "$case_dir/windows/out"; then
    echo "  standard output (linux, then windows), as text:"
    cat -A "$case_dir/linux/out" | sed 's/^/    /' | tail -n 15
    cat -A "$case_dir/windows/out" | sed 's/^/    /' | tail -n 15
  fi
}

# --- The cases ---

check "six pages with passwords, sorted" six_pages c menu
check "six pages, DIRECTORY absolute" six_pages C @DIR@
check "six pages, in the menu directory" six_pages c @IN@
check "six pages, DIRECTORY not ASCII" non_ascii_directory c "$(printf 'menu/Men\xC3\xBC \xE2\x82\xAC')"
check "one page: the abort" one_page c menu
check "no page" no_page c menu
check "a short page completed and sorted" short_page c menu
check "a short page alone: completed, then the abort" short_page_alone c menu
check "a damaged page (62)" damaged_page c menu
# Wine as root: the read-only attribute is the Win32 platform's own check.
check "a read-only page (75)" read_only_page c menu
check "a page whose lines end in LF alone (62)" lf_page c menu
check "files of other names, a page in lower case" other_names c menu
check "declined (x)" six_pages x menu
check "declined: no input at all" six_pages "" menu
check "the dry run" six_pages - --dry-run menu
check "the dry run of a damaged page" damaged_page - -n @DIR@
check "--yes" six_pages - --yes menu
check "--yes, with input waiting" six_pages x -y menu
check "--quiet, answered c" six_pages c -q menu
check "--yes --quiet" six_pages - -yq @DIR@
check "--yes on a damaged page" damaged_page - -y menu
check "--check, a menu to sort (1)" six_pages - --check menu
check "--check, a sorted menu (0)" sorted_pages c -c @DIR@
check "--check, a damaged page (62)" damaged_page - --check menu
check "a sorted menu, left as it is" sorted_pages c menu
check "--version" six_pages - --version
check "--help" six_pages - -h menu
check "a usage error: an unknown option" six_pages c --bogus menu
check "a usage error: two directories" six_pages c menu menu
check "a usage error: an argument to --yes" six_pages c --yes=no menu
check "a missing DIRECTORY (76)" six_pages c nomenu
check "a DIRECTORY that is a file (76)" six_pages c menu/PAGE1.DAT
check "a run killed before its commit, recovered by the same build" killed_before_commit - -y @IN@
check "a run killed before any change, recovered" killed_before_any_change c @IN@
check "a run killed before any change, in the dry run" killed_before_any_change - -n @IN@
# The same journal for both: what the Linux build left, copied. The
# journal knows files by their bytes, so a copy is recovered too.
check "a journal of the Linux build, recovered" killed_by_linux - -y @IN@
check "a journal of the Linux build, in the dry run" killed_by_linux - -n @IN@

echo
echo "$((ran - failed)) of $ran cases the same on Windows as on Linux"
[ "$failed" -eq 0 ]
