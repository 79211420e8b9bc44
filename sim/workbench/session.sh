# shellcheck shell=bash
# Simulated terminals: creating one, a session on it (X server, Wine server),
# installing the programs, running programs on it, and screenshots.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# A terminal is a Wine prefix; creating one costs about 11 s, so it is made once and
# reused. Must run while no Wine server serves it.
terminal_create() {  # dir
  local dir=$1
  if [ ! -f "$dir/.terminal-created" ]; then
    say "creating terminal $dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    WINEPREFIX="$dir" DISPLAY= wineboot -u </dev/null >/dev/null 2>&1
    WINEPREFIX="$dir" wineserver -w
    touch "$dir/.terminal-created"
  fi
}

XVFB_PID=
SCREENKEEP_PID=
SESSION_PREFIX=

# One X server and one persistent Wine server for everything that runs on the terminal
# in this command; both are ours and stopped at the end by process id and prefix.
session_start() {  # dir
  local dir=$1 fdfile
  export WINEPREFIX="$dir"
  SESSION_PREFIX="$dir"
  trap session_stop EXIT
  if [ -z "${TERMSIM_DISPLAY:-}" ]; then
    fdfile=$(mktemp)
    Xvfb -displayfd 9 -screen 0 "${TERMSIM_XVFB_SCREEN:-1280x1024}x24" -nolisten tcp 9>"$fdfile" </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 200); do
      [ -s "$fdfile" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || die "Xvfb did not start"
      sleep 0.05
    done
    [ -s "$fdfile" ] || die "Xvfb gave no display"
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
    screenkeep_start
  else
    export DISPLAY="$TERMSIM_DISPLAY"
  fi
  # Started here, not by the first test, so that no test's output pipe is held open.
  (wineserver -p; wine wineboot) </dev/null >/dev/null 2>&1
  session_register
}

# Each running session leaves a note in $BUILD/sessions (its terminal, display and the
# desktop it shows), so that commands from another shell find it (./terminal screenshot).
SESSION_FILE=
session_register() {
  mkdir -p "$BUILD/sessions"
  SESSION_FILE="$BUILD/sessions/$$"
  printf 'pid=%s\nprefix=%s\ndisplay=%s\ndesktop=\n' "$$" "$WINEPREFIX" "$DISPLAY" >"$SESSION_FILE"
}
# The desktop a person would look at now (play's terminal, the demo's current program).
session_desktop() {  # NAME
  [ -n "$SESSION_FILE" ] && sed -i "s/^desktop=.*/desktop=$1/" "$SESSION_FILE"
  return 0
}

# The desktops lie on top of each other on our Xvfb; screenkeep (sim/screenkeep) makes
# the X server keep each one's pixels, so that a screenshot of any of them is whole.
screenkeep_start() {
  local out i
  out=$(mktemp)
  "$HOST_BUILD/bin/screenkeep" </dev/null >"$out" 2>&1 &
  SCREENKEEP_PID=$!
  for i in $(seq 200); do
    grep -q ready "$out" && break
    kill -0 "$SCREENKEEP_PID" 2>/dev/null || { cat "$out" >&2; rm -f "$out"; die "screenkeep did not start"; }
    sleep 0.05
  done
  rm -f "$out"
}

session_stop() {
  if [ -n "$SESSION_FILE" ]; then
    rm -f "$SESSION_FILE"
    SESSION_FILE=
  fi
  if [ -n "$SCREENKEEP_PID" ]; then
    kill "$SCREENKEEP_PID" 2>/dev/null || true
    wait "$SCREENKEEP_PID" 2>/dev/null || true
    SCREENKEEP_PID=
  fi
  if [ -n "$SESSION_PREFIX" ]; then
    WINEPREFIX="$SESSION_PREFIX" wineserver -k >/dev/null 2>&1 || true
    SESSION_PREFIX=
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}

# Lays the terminal's folders out, installs the built programs and stand-in libraries,
# and seeds the registry. Runs inside a session; cheap enough for every run.
terminal_install() {  # dir [--no-driver]
  local dir=$1 driver=1
  [ "${2:-}" = --no-driver ] && driver=0
  local c="$dir/drive_c"
  mkdir -p "$c/FlashDisk/System Settings" "$c/FlashDisk/CE/ARM" "$c/FlashDisk/Log" \
           "$c/Temp" "$c/My Documents" "$c/Simulator"
  cmake --install "$WIN_BUILD" --prefix "$c" --component terminal >/dev/null
  terminal_fonts "$c"
  local reg
  for reg in "$ROOT"/sim/registry/*.reg; do
    [ "$driver" = 0 ] && [ "$(basename "$reg")" = dvq-driver.reg ] && continue
    wine reg import "$(winpath "$reg")" </dev/null >/dev/null 2>&1 || die "registry seed $reg failed"
  done
  if [ "$driver" = 0 ]; then
    wine reg delete 'HKLM\Drivers\BuiltIn\DVQ' /f </dev/null >/dev/null 2>&1 || true
  fi
}

# The terminal's fonts are the registry's (sim/registry/fonts.reg): "Tahoma" is DejaVu
# Sans Condensed, which has Tahoma's dialog base units. Copies of Wine's own Tahoma that
# earlier versions put into \Windows\Fonts are wider at 8 points: they go.
#
# Window captions draw their buttons with Marlett; without it the close box shows an "r".
# Only that one font is taken from Debian's fonts-wine: the package's Tahoma would win
# over the replacement above.
terminal_fonts() {  # drive_c
  rm -f "$1/windows/Fonts/tahoma.ttf" "$1/windows/Fonts/tahomabd.ttf"
  local marlett="$BUILD/fonts/marlett.ttf"
  if [ ! -s "$marlett" ]; then
    local tmp
    tmp=$(mktemp -d)
    if ! (cd "$tmp" && apt-get download fonts-wine >/dev/null 2>&1); then
      local sudo=()
      [ "$(id -u)" -eq 0 ] || sudo=(sudo)
      "${sudo[@]}" apt-get update -qq
      (cd "$tmp" && apt-get download fonts-wine >/dev/null) || die "could not fetch fonts-wine"
    fi
    mkdir -p "$BUILD/fonts"
    dpkg-deb --fsys-tarfile "$tmp"/fonts-wine_*.deb |
      tar -xO ./usr/share/wine/fonts/marlett.ttf >"$marlett.part" || die "no marlett.ttf in fonts-wine"
    mv "$marlett.part" "$marlett"
    rm -rf "$tmp"
  fi
  cp "$marlett" "$1/windows/Fonts/marlett.ttf"
}

# A Linux path as Wine's Z: drive sees it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# "Vortalex" -> \Program Files\Vortalex\Vortalex.exe; anything with a backslash as is.
program_path() {
  case "$1" in
    *\\*|*.exe) printf '%s' "$1" ;;
    *) printf '\\Program Files\\%s\\%s.exe' "$1" "$1" ;;
  esac
}

# Runs a Windows program on the session's terminal from drive C:.
on_terminal() {
  (cd "$WINEPREFIX/drive_c" && wine "$@")
}

termrun() { on_terminal "$WIN_BUILD/bin/termrun.exe" "$@"; }
simctl() { on_terminal "$WIN_BUILD/bin/simctl.exe" "$@"; }
wlan_state() { simctl wlan | tr -d '\r'; }
# The screen of a running terminal's desktop (termrun's --desktop NAME, or
# terminalWxH for --screen WxH) as a PNG file at a Linux path.
terminal_screenshot() {  # DESKTOP FILE.png
  mkdir -p "$(dirname "$2")"
  on_terminal "$WIN_BUILD/bin/screenshot.exe" --desktop "$1" "$(winpath "$(realpath -m "$2")")"
}

cmd_run() {  # [--terminal DIR] [--no-driver] [--screen WxH] [--monitor] PROGRAM [ARG...]
  local dir="$TERMINALS/demo" driver= args=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --terminal) dir=$2; shift 2 ;;
      --no-driver) driver=--no-driver; shift ;;
      --screen|--desktop|--timeout) args+=("$1" "$2"); shift 2 ;;
      --monitor) args+=("$1"); shift ;;
      *) break ;;
    esac
  done
  [ $# -ge 1 ] || die "run: which program?"
  local prog
  prog=$(program_path "$1"); shift
  cmd_build >/dev/null
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir" $driver
  local rc=0
  termrun --taskbar "${args[@]}" "$prog" "$@" || rc=$?
  session_stop
  return $rc
}

cmd_monitor() { cmd_run --monitor "$@"; }

cmd_create() {  # DIR [--no-driver]
  [ $# -ge 1 ] || die "create: where?"
  local dir
  dir=$(realpath -m "$1"); shift
  cmd_build >/dev/null
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir" "$@"
  session_stop
  say "terminal ready: $dir"
}

cmd_shell() {  # [--terminal DIR]
  local dir="$TERMINALS/demo"
  [ "${1:-}" = --terminal ] && dir=$(realpath -m "$2")
  cmd_build >/dev/null
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  say "WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY; programs run with: (cd \$WINEPREFIX/drive_c && wine ...); exit to stop"
  TERMSIM_TERMINAL="$dir" TERMSIM_WIN_BIN="$WIN_BUILD/bin" "${SHELL:-bash}" || true
}

# The keypad on a running terminal: inside `./terminal shell` (see docs/simulator.md).
cmd_key() {  # [--desktop NAME] [--window CAPTION] VERB ARGS ...
  [ -n "${TERMSIM_TERMINAL:-}" ] && [ -n "${WINEPREFIX:-}" ] ||
    die "key: the terminal must be running: use it inside ./terminal shell"
  on_terminal "${TERMSIM_WIN_BIN:-$WIN_BUILD/bin}/keypad.exe" "$@"
}

termboot() { on_terminal "$WIN_BUILD/bin/termboot.exe" "$@"; }

# Boots the terminal again after a soft reset ended the programs of DESKTOP's session
# (a session another tool ran, such as the demo's installation): the boot programs in
# their order under the debug-output monitor, journaled as TermSim Boot and BootProgram.
terminal_reboot() {  # DESKTOP [WxH]
  termboot --desktop "$1" ${2:+--screen "$2"} --reboot
}

# A whole terminal session on DESKTOP: boot, PROGRAM, and after each soft reset the boot
# again and the home program (termboot's options --home, --reboots N, --no-boot, --taskbar
# go before DESKTOP's program).
terminal_session() {  # DESKTOP WxH [TERMBOOT OPTIONS] PROGRAM [ARG...]
  local desktop=$1 screen=$2
  shift 2
  termboot --desktop "$desktop" --screen "$screen" "$@"
}

# A screenshot of a running terminal's screen: inside ./terminal shell that terminal's,
# else the terminal of a running ./terminal play (or demo) of this build.
cmd_screenshot() {  # [--desktop NAME] FILE.png
  local desktop=
  if [ "${1:-}" = --desktop ]; then
    [ $# -ge 2 ] || die "screenshot: --desktop NAME"
    desktop=$2; shift 2
  fi
  [ $# -eq 1 ] || die "screenshot: [--desktop NAME] FILE.png"
  if [ -z "${TERMSIM_TERMINAL:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
    local f found=
    # The newest live one that names its screen (play, the demo), unless one was asked for.
    for f in $(ls -t "$BUILD"/sessions/* 2>/dev/null); do
      kill -0 "$(sed -n 's/^pid=//p' "$f")" 2>/dev/null || continue
      [ -n "$desktop" ] || grep -q '^desktop=.' "$f" || continue
      found=$f
      break
    done
    [ -n "$found" ] || die "screenshot: no terminal is running (./terminal play starts one)"
    export WINEPREFIX DISPLAY
    WINEPREFIX=$(sed -n 's/^prefix=//p' "$found")
    DISPLAY=$(sed -n 's/^display=//p' "$found")
    [ -n "$desktop" ] || desktop=$(sed -n 's/^desktop=//p' "$found")
  fi
  [ -n "$desktop" ] || die "screenshot: which screen? --desktop NAME"
  terminal_screenshot "$desktop" "$1" || die "screenshot: no picture of $desktop"
  echo "$1"
}
