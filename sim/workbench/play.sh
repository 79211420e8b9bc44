# shellcheck shell=bash
# Playing the terminal by hand (docs/simulator.md, "Playing the terminal").
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

PLAY_DESKTOP=play
PLAY_PIDS=()
PLAY_WEBDIR=

play_stop() {
  local i
  for ((i = ${#PLAY_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${PLAY_PIDS[$i]}" 2>/dev/null || true
    wait "${PLAY_PIDS[$i]}" 2>/dev/null || true
  done
  PLAY_PIDS=()
  [ -n "$PLAY_WEBDIR" ] && rm -rf "$PLAY_WEBDIR"
  PLAY_WEBDIR=
}

# The session's X display to a browser: x11vnc on a Unix socket in a folder of our own
# (no TCP port at all), and sim/play/webfront.py in front of noVNC on 127.0.0.1:PORT,
# which lets in only the holder of a one-time token.
play_web() {  # PORT
  local port=$1 token i
  PLAY_WEBDIR=$(mktemp -d "${TMPDIR:-/tmp}/termsim-play.XXXXXX")
  chmod 700 "$PLAY_WEBDIR"
  x11vnc -display "$DISPLAY" -rfbport 0 -rfbportv6 -1 -noipv6 -listen localhost -unixsock "$PLAY_WEBDIR/vnc" \
    -nopw -forever -shared -quiet -nolookup </dev/null >"$PLAY_WEBDIR/x11vnc.log" 2>&1 &
  PLAY_PIDS+=($!)
  for i in $(seq 200); do
    [ -S "$PLAY_WEBDIR/vnc" ] && break
    kill -0 "${PLAY_PIDS[-1]}" 2>/dev/null || { cat "$PLAY_WEBDIR/x11vnc.log" >&2; die "play: x11vnc did not start"; }
    sleep 0.05
  done
  [ -S "$PLAY_WEBDIR/vnc" ] || die "play: x11vnc gave no socket"
  token=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
  TERMSIM_PLAY_TOKEN="$token" /usr/bin/python3 "$ROOT/sim/play/webfront.py" --port "$port" \
    --vnc "$PLAY_WEBDIR/vnc" --port-file "$PLAY_WEBDIR/port" </dev/null >"$PLAY_WEBDIR/webfront.log" 2>&1 &
  PLAY_PIDS+=($!)
  for i in $(seq 200); do
    [ -s "$PLAY_WEBDIR/port" ] && break
    kill -0 "${PLAY_PIDS[-1]}" 2>/dev/null || { cat "$PLAY_WEBDIR/webfront.log" >&2; die "play: the web front did not start on port $port"; }
    sleep 0.05
  done
  [ -s "$PLAY_WEBDIR/port" ] || die "play: the web front did not start"
  echo "the terminal in a browser on this machine (the link lets one browser in, once):"
  echo "  http://127.0.0.1:$(cat "$PLAY_WEBDIR/port")/?token=$token"
}

play_keys() {
  cat <<'EOF'
keypad: click its buttons (held for as long as the mouse button is), or type on its window:
  0-9 . Enter Esc Backspace Tab arrows   themselves     Space   the trigger (held)
  F1 F2 F3 F4   red, blue, green, yellow application keys     letters  themselves
scene:  ./terminal scene load shelf   (./terminal scene list)     picture: ./terminal screenshot FILE.png
stop:   Ctrl+C here
EOF
}

# The demo terminal on a screen of its own with the keypad beside it, booted as the
# terminal boots, then PROGRAM or the home screen that lists the programs.
cmd_play() {  # [--screen WxH] [--lang en|ja] [--variant] [--web PORT] [--terminal DIR] [PROGRAM]
  local screen=240x320 lang=en variant=0 web= program= dir="$TERMINALS/demo" locale
  while [ $# -gt 0 ]; do
    case "$1" in
      --screen|--lang|--web|--terminal)
        [ $# -ge 2 ] || die "play: $1 needs a value"
        case "$1" in
          --screen) screen=$2 ;; --lang) lang=$2 ;; --web) web=$2 ;; --terminal) dir=$(realpath -m "$2") ;;
        esac
        shift 2 ;;
      --variant) variant=1; shift ;;
      -*) die "play: unknown option $1 (see ./terminal help)" ;;
      *) [ -z "$program" ] || die "play: one program at a time"; program=$1; shift ;;
    esac
  done
  case "$screen" in
    240x320|240x400|480x640|480x800) ;;
    *) die "play: the terminal's screens are 240x320, 240x400, 480x640 and 480x800, not $screen" ;;
  esac
  case "$lang" in
    en) locale=en_US.UTF-8 ;; ja) locale=ja_JP.UTF-8 ;;
    *) die "play: --lang is en or ja, not $lang" ;;
  esac
  if [ -n "$program" ]; then
    case "${program,,}" in
      rivolta) program=Rivolta ;; kvrinstaller) program=KVRInstaller ;;
      auroset) program=Auroset ;; vortalex) program=Vortalex ;;
      *) die "play: no program $program on the terminal (Rivolta, KVRInstaller, Auroset, Vortalex)" ;;
    esac
  fi
  if [ -n "$web" ]; then
    [[ "$web" =~ ^[0-9]+$ ]] && [ "$web" -le 65535 ] || die "play: --web takes a port number, not $web"
  elif [ -z "${DISPLAY:-}" ]; then
    # Before anything has started, so that nothing is left behind.
    say "terminal: play: there is no display to show the terminal on (DISPLAY is not set)."
    say "  To play it in a browser: ./terminal play --web PORT, then open the URL it prints."
    exit 3
  fi
  cmd_build >/dev/null
  terminal_create "$dir"
  local w=${screen%x*} h=${screen#*x}
  if [ -n "$web" ]; then
    # Just the two screens side by side: the browser shows the whole X screen.
    TERMSIM_DISPLAY= TERMSIM_XVFB_SCREEN="$((2 * w + 8))x$h" session_start "$dir"
  else
    TERMSIM_DISPLAY="$DISPLAY" session_start "$dir"
  fi
  trap 'play_stop; session_stop' EXIT
  trap 'exit 130' INT TERM
  terminal_install "$dir"
  if [ "$variant" = 1 ]; then
    simctl halvern preset variant >/dev/null
  fi
  session_desktop "$PLAY_DESKTOP"
  echo "the terminal: $screen, $lang$([ "$variant" = 1 ] && echo ', variant device'), on $DISPLAY ($dir)"
  (cd "$WINEPREFIX/drive_c" && exec env LANG="$locale" LC_ALL="$locale" wine "$WIN_BUILD/bin/termboot.exe" \
    --desktop "$PLAY_DESKTOP" --screen "$screen" --taskbar --home "$(winpath "$WIN_BUILD/bin/termlaunch.exe")" \
    ${program:+"$(program_path "$program")"}) &
  PLAY_PIDS+=($!)
  (cd "$WINEPREFIX/drive_c" && exec wine "$WIN_BUILD/bin/termpad.exe" --terminal "$PLAY_DESKTOP" --screen "$screen") &
  PLAY_PIDS+=($!)
  "$HOST_BUILD/bin/playplace" "$PLAY_DESKTOP" "$PLAY_DESKTOP-keypad" 30000 ||
    say "play: the keypad's window stays where the display put it"
  [ -n "$web" ] && play_web "$web"
  play_keys
  wait "${PLAY_PIDS[0]}" || true
}
