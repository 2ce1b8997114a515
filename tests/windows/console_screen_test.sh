#!/usr/bin/env bash
# The Windows build's screen and keyboard on a real console: the console
# probe runs under Wine in a tmux pane of 80x25 (Wine gives a console only
# on a terminal), started by the probe's parent mode, which gives the
# console a code page and input mode of its own first and reports whether
# the child put both back.
#
#   console_screen_test.sh SOURCE_DIR WINE_PREFIX CONSOLE_PROBE.exe
set -uo pipefail

source_dir="$1"
prefix="$2"
probe="$3"
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed (on Debian: apt-get install tmux)" >&2
  exit 1
fi

work="$(mktemp -d)"
socket="console-screen-$$"
tmux=(tmux -L "$socket" -f /dev/null)
trap '"${tmux[@]}" kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# start MODE: the probe's parent runs the probe in MODE in a new pane; its
# report goes to $work/report, its exit status to $work/status.
start() {
  "${tmux[@]}" kill-server >/dev/null 2>&1
  rm -f "$work/report" "$work/status"
  local command
  command="$(printf '%q ' bash "$source_dir/scripts/wine-run" "$prefix" "$probe" parent "$1")"
  command+="2>$(printf '%q' "$work/report"); echo \$? >$(printf '%q' "$work/status"); sleep 600"
  "${tmux[@]}" new-session -d -x 80 -y 25 "$command"
}

screen() {
  "${tmux[@]}" capture-pane -p
}

# wait_for TEXT: until the pane shows TEXT (20 s at most).
wait_for() {
  local i
  for ((i = 0; i < 400; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the pane never showed '$1'; it shows:"
  screen
  return 1
}

# wait_for_end: until the parent has reported (20 s at most).
wait_for_end() {
  local i
  for ((i = 0; i < 400; i++)); do
    [ -s "$work/status" ] && return 0
    sleep 0.05
  done
  fail "the probe did not end; the pane shows:"
  screen
  return 1
}

# expect_report LINE: the parent's report has LINE.
expect_report() {
  tr -d '\r' <"$work/report" | grep -qxF -- "$1" || {
    fail "the report has no line '$1'; it is:"
    cat "$work/report"
  }
}

# The parent found the console with this code page and input mode, and
# found them so again after the child.
expect_console_put_back() {
  grep -qE '^input mode ([0-9A-F]+) after \1$' "$work/report" ||
    fail "the input mode was not put back: $(grep '^input mode' "$work/report")"
  expect_report "code page 850 after 850"
}

echo "== the screen: rows, a clear, code page 437, a key"
start screen
if wait_for ready; then
  mapfile -t rows < <(screen)
  [ "${rows[0]}" = "top" ] || fail "row 1 after the clear is '${rows[0]}', not 'top'"
  [ "${rows[1]}" = "απ¢╤" ] || fail "row 2 is '${rows[1]}', not the code page 437 letters 'απ¢╤'"
  [ "${rows[2]}" = "width 80" ] || fail "row 3 is '${rows[2]}', not 'width 80'"
  [ "${rows[3]}" = "ready" ] || fail "row 4 is '${rows[3]}', not 'ready'"
  screen | grep -q '^row ' && fail "the rows before the clear are still on the screen"
  "${tmux[@]}" send-keys F1
  wait_for "key 00 3B"
  wait_for_end && expect_report "child exit 00000000" && expect_console_put_back
fi

echo "== Ctrl-C before the answer ends the program with the console put back"
start hold
if wait_for ready; then
  "${tmux[@]}" send-keys C-c
  wait_for_end && expect_report "child exit C000013A" && expect_console_put_back
  screen | grep -q held && fail "the probe went on after Ctrl-C"
fi

echo "== Ctrl-C after the answer is held until the end"
start hold
if wait_for ready; then
  "${tmux[@]}" send-keys x
  wait_for held
  "${tmux[@]}" send-keys C-c
  sleep 0.5
  [ -s "$work/status" ] && fail "the probe ended at Ctrl-C while it was held"
  "${tmux[@]}" send-keys y
  wait_for_end && expect_report "child exit C000013A" && expect_console_put_back
  expect_report "console_probe: Ctrl-C held"
  screen | grep -q done && fail "the probe went on after letting Ctrl-C through"
fi

echo "== Ctrl-C at the key prompt after the run ends the wait"
start prompt
if wait_for prompt; then
  "${tmux[@]}" send-keys C-c
  wait_for_end && expect_report "child exit C000013A" && expect_console_put_back
  expect_report "console_probe: Ctrl-C held"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all passed"
