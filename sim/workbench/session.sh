# shellcheck shell=bash
# Simulated terminals: creating one, a session on it (X server, Wine server),
# installing the programs, running programs on it, and screenshots.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# The terminal's screens (docs/simulator.md); every command that takes --screen checks here.
SCREENS=(240x320 240x400 480x640 480x800)
check_screen() {  # COMMAND WxH
  local s
  for s in "${SCREENS[@]}"; do [ "$s" = "$2" ] && return 0; done
  die "$1: the terminal's screens are 240x320, 240x400, 480x640 and 480x800, not $2"
}

# A terminal is a Wine prefix; creating one costs about 11 s, so it is made once and
# reused. Runs under the terminal's lock while no Wine server serves it. A folder marked
# .terminal-creating is one whose making was cut short: it is emptied and made again.
terminal_create() {  # DIR
  local dir=$1
  terminal_lock "$dir"
  [ -f "$dir/.terminal-created" ] && return 0
  say "creating terminal $dir"
  find "$dir" -mindepth 1 -maxdepth 1 ! -name .terminal-creating ! -name .terminal-lock -exec rm -rf {} +
  SESSION_PREFIX="$dir"   # wineboot starts a Wine server of its own: the clean-up ends it
  # In the background, so that a Ctrl+C reaches the clean-up at once, not when the
  # boot has ended (Wine's programs do not stop on it).
  host_start wineboot env WINEPREFIX="$dir" DISPLAY= wineboot -u >/dev/null 2>&1
  host_wait "$HOST_PID" || die "wineboot could not make the terminal $dir"
  host_start wineserver env WINEPREFIX="$dir" wineserver -w
  host_wait "$HOST_PID" || true   # its status says nothing about the terminal
  touch "$dir/.terminal-created"
  rm -f "$dir/.terminal-creating"
}

XVFB_PID=
SCREENKEEP_PID=
SESSION_PREFIX=
# Further terminals whose Wine servers the session runs (the test run's pool).
SESSION_PREFIXES=()
SESSION_TMP=

# One X server and one persistent Wine server for everything that runs on the terminal
# in this command; both are ours and stopped at the end (cleanup) by process id and prefix.
session_start() {  # DIR
  local dir=$1
  terminal_lock "$dir"
  export WINEPREFIX="$dir"
  SESSION_PREFIX="$dir"
  tmp_dir SESSION_TMP session
  if [ -z "${TERMSIM_DISPLAY:-}" ]; then
    session_xvfb
  else
    export DISPLAY="$TERMSIM_DISPLAY"
  fi
  # Started here, not by the first test, so that no test's output pipe is held open.
  (wineserver -p; wine wineboot) </dev/null >/dev/null 2>&1
  session_register
}

# Our own X server, with an authority file only this user can read (a random cookie):
# no other user of the machine can open the display. Every client gets XAUTHORITY.
session_xvfb() {
  xvfb_launch "$SESSION_TMP/display"
  xvfb_ready "$HOST_PID" "$SESSION_TMP/display"
  XVFB_PID=$HOST_PID
  export DISPLAY=$XVFB_DISPLAY XAUTHORITY=$XVFB_AUTH
}

# The X servers of a command share one authority file and cookie (XVFB_AUTH), made with
# the first. xvfb_launch starts one (its pid in HOST_PID) and xvfb_ready waits for its
# display (XVFB_DISPLAY), lets the cookie in there and starts its screenkeep; several can
# be launched before the first is waited for.
XVFB_AUTH=
XVFB_COOKIE=
XVFB_DISPLAY=
xvfb_launch() {  # DISPLAY-FILE
  if [ -z "$XVFB_AUTH" ]; then
    XVFB_AUTH="$SESSION_TMP/Xauthority"
    XVFB_COOKIE=$(mcookie)
    # The server reads every entry of the file; the display number is known only later.
    xauth -q -f "$XVFB_AUTH" add :0 . "$XVFB_COOKIE" 2>/dev/null
  fi
  host_start Xvfb Xvfb -displayfd 9 -auth "$XVFB_AUTH" -screen 0 "${TERMSIM_XVFB_SCREEN:-1280x1024}x24" \
    -nolisten tcp 9>"$1" >/dev/null 2>&1
}
xvfb_ready() {  # PID DISPLAY-FILE
  wait_until --pid "$1" 10 "Xvfb's display" file_ready "$2" || exit 1
  XVFB_DISPLAY=":$(head -n1 "$2")"
  xauth -q -f "$XVFB_AUTH" add "$XVFB_DISPLAY" . "$XVFB_COOKIE"
  DISPLAY=$XVFB_DISPLAY XAUTHORITY=$XVFB_AUTH screenkeep_start "$2.screenkeep"
}

# The desktops lie on top of each other on our Xvfb; screenkeep (sim/screenkeep) makes
# the X server keep each one's pixels, so that a screenshot of any of them is whole.
screenkeep_start() {  # [OUTPUT FILE]
  local out=${1:-$SESSION_TMP/screenkeep.out}
  host_start screenkeep "$HOST_BUILD/bin/screenkeep" >"$out" 2>&1
  SCREENKEEP_PID=$HOST_PID
  wait_until --pid "$SCREENKEEP_PID" 10 "screenkeep" grep -q ready "$out" || { cat "$out" >&2; exit 1; }
}

# Each running session leaves a note in $BUILD/sessions (its terminal, display, X
# authority, the desktop it shows and the command that runs it), so that commands from
# another shell find it (./terminal screenshot, ./terminal key).
SESSION_FILE=
session_register() {
  mkdir -p "$BUILD/sessions"
  SESSION_FILE="$BUILD/sessions/$$"
  printf 'pid=%s\nprefix=%s\ndisplay=%s\nxauthority=%s\ncommand=%s\ndesktop=\n' \
    "$$" "$WINEPREFIX" "$DISPLAY" "${XAUTHORITY:-}" "$COMMAND_LINE" >"$SESSION_FILE"
}
# The desktop a person would look at now (play's terminal, the demo's current program).
session_desktop() {  # NAME
  [ -n "$SESSION_FILE" ] && sed -i "s/^desktop=.*/desktop=$1/" "$SESSION_FILE"
  return 0
}

# Ends the session: first what runs on it, then the Wine server, then the X server; then
# the note and the lock. Each step is bounded; safe to call again.
session_stop() {
  [ -n "$SESSION_FILE" ] && rm -f "$SESSION_FILE"
  SESSION_FILE=
  host_stop_all Xvfb screenkeep
  local p prefixes=(${SESSION_PREFIXES[@]+"${SESSION_PREFIXES[@]}"})
  [ -n "$SESSION_PREFIX" ] && prefixes+=("$SESSION_PREFIX")
  for p in ${prefixes[@]+"${prefixes[@]}"}; do
    WINEPREFIX="$p" timeout 10 wineserver -k >/dev/null 2>&1 || true
  done
  for p in ${prefixes[@]+"${prefixes[@]}"}; do
    # The server's end reaches its programs a moment later; the X server goes after them.
    wait_until 3 "the end of the terminal's programs" prefix_idle "$p" ||
      say "  still running: $(prefix_processes "$p" | tr '\n' ' ')"
  done
  SESSION_PREFIX=
  SESSION_PREFIXES=()
  host_stop_all
  XVFB_PID=""
  SCREENKEEP_PID=""
  terminal_unlock
}

# The processes that run with WINEPREFIX=PREFIX, as "pid name", but for our own host
# processes (the X server and screenkeep start after the variable is set).
prefix_processes() {  # PREFIX
  local f pid
  # (grep itself must not carry the variable, or it would find itself)
  for f in $(env -u WINEPREFIX grep -lsxzF "WINEPREFIX=$1" /proc/[0-9]*/environ); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [[ " ${HOST_PIDS[*]} " == *" $pid "* ]] || printf '%s %s\n' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}
prefix_idle() { [ -z "$(prefix_processes "$1")" ]; }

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
# earlier versions put into \Windows\Fonts are wider at 8 points: they go. Marlett
# (window captions' buttons) is fetched by ./terminal setup.
terminal_fonts() {  # drive_c
  rm -f "$1/windows/Fonts/tahoma.ttf" "$1/windows/Fonts/tahomabd.ttf"
  [ -s "$MARLETT" ] || die "no Marlett font for the window captions ($MARLETT): run ./terminal setup"
  cp "$MARLETT" "$1/windows/Fonts/marlett.ttf"
}

# The preamble of every command that runs on a terminal: the build, the terminal made
# (under its lock), its session started and the programs installed.
with_terminal() {  # DIR [--no-driver]
  cmd_build
  terminal_create "$1"
  session_start "$1"
  terminal_install "$@"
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

# True when PROGRAM (a path as program_path gives it) is a file on the session's
# terminal, or on the host for a Z: path; names are matched without case, as Wine does.
terminal_has_program() {  # PROGRAM
  local p=$1 c="$WINEPREFIX/drive_c" base rel
  case "$p" in
    [Zz]:\\*) base=/; rel=${p:3} ;;
    [Cc]:\\*) base=$c; rel=${p:3} ;;
    \\*) base=$c; rel=${p:1} ;;
    *) # a bare name: the current folder (drive C:), then the system's folders
      for base in "$c" "$c/windows/system32" "$c/windows"; do
        [ -n "$(find "$base" -maxdepth 1 -iname "$p" -type f -print -quit 2>/dev/null)" ] && return 0
      done
      return 1 ;;
  esac
  rel=${rel//\\//}
  [ -n "$(find "$base" -maxdepth "$(($(tr -cd / <<<"$rel" | wc -c) + 1))" -ipath "${base%/}/$rel" -type f \
    -print -quit 2>/dev/null)" ]
}

# Runs a Windows program on the session's terminal from drive C:.
on_terminal() {
  (cd "$WINEPREFIX/drive_c" && wine "$@")
}

# CMD from the terminal's drive C: as one process (exec): started through host_start, its
# pid is the program's own.
terminal_exec() { cd "$WINEPREFIX/drive_c" && exec "$@"; }

termrun() { on_terminal "$WIN_BUILD/bin/termrun.exe" "$@"; }
simctl() { on_terminal "$WIN_BUILD/bin/simctl.exe" "$@"; }
wlan_state() { simctl wlan | tr -d '\r'; }
# The screen of a running terminal's desktop (termrun's --desktop NAME, or
# terminalWxH for --screen WxH) as a PNG file at a Linux path.
terminal_screenshot() {  # DESKTOP FILE.png
  mkdir -p "$(dirname "$2")"
  on_terminal "$WIN_BUILD/bin/screenshot.exe" --desktop "$1" "$(winpath "$(realpath -m "$2")")"
}

# The terminal's screen is 240x320 unless --screen says otherwise, on the desktop
# terminalWxH (or --desktop NAME), which the session note names for ./terminal screenshot.
cmd_run() {  # [--terminal DIR] [--no-driver] [--screen WxH] [--desktop NAME] [--monitor] [--timeout MS] PROGRAM [ARG...]
  local dir="$TERMINALS/demo" driver= screen=240x320 desktop= args=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --terminal|--screen|--desktop|--timeout)
        [ $# -ge 2 ] || die "run: $1 needs a value"
        case "$1" in
          --terminal) dir=$(realpath -m "$2") ;;
          --screen) check_screen run "$2"; screen=$2 ;;
          --desktop) desktop=$2 ;;
          --timeout) [[ "$2" =~ ^[0-9]+$ ]] || die "run: --timeout takes milliseconds, not $2"; args+=("$1" "$2") ;;
        esac
        shift 2 ;;
      --no-driver) driver=--no-driver; shift ;;
      --monitor) args+=("$1"); shift ;;
      -*) die "run: unknown option $1 (see ./terminal help)" ;;
      *) break ;;
    esac
  done
  [ $# -ge 1 ] || die "run: which program?"
  local prog
  prog=$(program_path "$1"); shift
  terminal_check "$dir"
  with_terminal "$dir" $driver
  terminal_has_program "$prog" ||
    die "run: there is no program $prog on the terminal ($(cd "$dir/drive_c/Program Files" && ls -d Auroset Vortalex KVRInstaller Rivolta 2>/dev/null | tr '\n' ' '| sed 's/ $//; s/ /, /g'))"
  args+=(--screen "$screen")
  [ -n "$desktop" ] && args+=(--desktop "$desktop")
  session_desktop "${desktop:-terminal$screen}"
  say "$prog on the terminal's $screen screen (desktop ${desktop:-terminal$screen}; ./terminal screenshot FILE.png shows it)"
  local rc=0
  termrun --taskbar "${args[@]}" "$prog" "$@" || rc=$?
  return $rc
}

cmd_monitor() { cmd_run --monitor "$@"; }

cmd_create() {  # DIR [--no-driver]
  [ $# -ge 1 ] || die "create: where?"
  local dir
  dir=$(realpath -m "$1"); shift
  [ $# -eq 0 ] || [ "$*" = --no-driver ] || die "create: DIR [--no-driver], not $*"
  terminal_check "$dir"
  with_terminal "$dir" "$@"
  session_stop
  say "terminal ready: $dir"
}

# Small commands on the shell's PATH, in the session's own folder: the tools that the
# docs use inside a session (termrun, simctl, keypad, key, screenshot, termboot).
shell_tools() {  # FOLDER
  local bin=$1 t
  mkdir -p "$bin"
  for t in termrun simctl keypad termboot; do
    printf '#!/bin/sh\n# %s on the running terminal, from its drive C:\ncd "$WINEPREFIX/drive_c" && exec wine %q "$@"\n' \
      "$t" "$WIN_BUILD/bin/$t.exe" >"$bin/$t"
  done
  for t in key screenshot; do
    printf '#!/bin/sh\nexec %q %s "$@"\n' "$ROOT/terminal" "$t" >"$bin/$t"
  done
  chmod +x "$bin"/*
}

# A shell on a running terminal; with a COMMAND (e.g. -c 'termrun Vortalex') the shell
# runs it and the session ends with it.
cmd_shell() {  # [--terminal DIR] [SHELL ARGS...]
  local dir="$TERMINALS/demo"
  if [ "${1:-}" = --terminal ]; then
    [ $# -ge 2 ] || die "shell: --terminal needs a folder"
    dir=$(realpath -m "$2"); shift 2
  fi
  terminal_check "$dir"
  with_terminal "$dir"
  shell_tools "$SESSION_TMP/bin"
  [ $# -gt 0 ] ||
    say "WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY; on the PATH: termrun, simctl, keypad, key, screenshot, termboot; exit to stop"
  local rc=0
  PATH="$SESSION_TMP/bin:$PATH" TERMSIM_TERMINAL="$dir" TERMSIM_WIN_BIN="$WIN_BUILD/bin" \
    "${SHELL:-bash}" "$@" || rc=$?
  return $rc
}

# Joins a running session: inside ./terminal shell that shell's, else the newest live
# one of this build tree, preferring one that names the screen a person looks at. Sets
# WINEPREFIX, DISPLAY, XAUTHORITY and JOINED_DESKTOP.
JOINED_DESKTOP=
session_join() {  # COMMAND [any: a session that names no desktop will do]
  if [ -n "${TERMSIM_TERMINAL:-}" ] && [ -n "${WINEPREFIX:-}" ]; then
    return 0
  fi
  local f found=
  for f in $(ls -t "$BUILD"/sessions/* 2>/dev/null); do
    kill -0 "$(sed -n 's/^pid=//p' "$f")" 2>/dev/null || continue
    [ -n "${2:-}" ] || grep -q '^desktop=.' "$f" || continue
    found=$f
    break
  done
  [ -n "$found" ] || die "$1: no terminal is running (./terminal play starts one)"
  export WINEPREFIX DISPLAY XAUTHORITY
  WINEPREFIX=$(sed -n 's/^prefix=//p' "$found")
  DISPLAY=$(sed -n 's/^display=//p' "$found")
  XAUTHORITY=$(sed -n 's/^xauthority=//p' "$found")
  [ -n "$XAUTHORITY" ] || unset XAUTHORITY
  JOINED_DESKTOP=$(sed -n 's/^desktop=//p' "$found")
}

# The keypad on a running terminal: inside ./terminal shell, or the session of a running
# play, demo or run (see docs/simulator.md). Without --desktop, the screen that session
# names.
cmd_key() {  # [--desktop NAME] [--window CAPTION] VERB ARGS ...
  [ $# -gt 0 ] || die "key: [--desktop NAME] [--window CAPTION] VERB ARGS ... (see docs/simulator.md)"
  local args=("$@") named=
  [[ " $* " == *" --desktop "* ]] && named=any
  # Without --desktop only a session that names its screen will do: never a test run's.
  session_join key $named
  if [ -z "$named" ] && [ -n "$JOINED_DESKTOP" ]; then
    args=(--desktop "$JOINED_DESKTOP" "$@")
  fi
  on_terminal "${TERMSIM_WIN_BIN:-$WIN_BUILD/bin}/keypad.exe" "${args[@]}"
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
# else the terminal of a running ./terminal play, demo or run of this build.
cmd_screenshot() {  # [--desktop NAME] FILE.png
  local desktop=
  if [ "${1:-}" = --desktop ]; then
    [ $# -ge 2 ] || die "screenshot: --desktop NAME"
    desktop=$2; shift 2
  fi
  [ $# -eq 1 ] || die "screenshot: [--desktop NAME] FILE.png"
  session_join screenshot ${desktop:+any}
  [ -n "$desktop" ] || desktop=$JOINED_DESKTOP
  [ -n "$desktop" ] || die "screenshot: which screen? --desktop NAME"
  terminal_screenshot "$desktop" "$1" || die "screenshot: no picture of $desktop"
  echo "$1"
}
