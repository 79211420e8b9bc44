# shellcheck shell=bash
# Playing the terminal by hand (docs/simulator.md, "Playing the terminal").
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

PLAY_DESKTOP=play

# The session's X display to a browser: x11vnc on a Unix socket in a folder of our own
# (no TCP port at all), and sim/play/webfront.py in front of noVNC on 127.0.0.1:PORT,
# which lets in only the holder of a one-time token. The page's camera, picture and scene
# panels change the terminal's scene through scenetool, as ./terminal scene does.
play_web() {  # PORT TERMINAL
  local port=$1 dir=$2 web token tool="$HOST_BUILD/bin/scenetool"
  if [ ! -x "$tool" ]; then
    configure host
    build_tree host scenetool
  fi
  tmp_dir web play
  host_start x11vnc x11vnc -display "$DISPLAY" -auth "${XAUTHORITY:-guess}" -rfbport 0 -rfbportv6 -1 -noipv6 \
    -listen localhost -unixsock "$web/vnc" -nopw -forever -shared -quiet -nolookup >"$web/x11vnc.log" 2>&1
  wait_until --pid "$HOST_PID" 10 "x11vnc's socket" socket_ready "$web/vnc" ||
    { cat "$web/x11vnc.log" >&2; die "play: x11vnc did not start"; }
  token=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
  TERMSIM_PLAY_TOKEN="$token" host_start webfront /usr/bin/python3 "$ROOT/sim/play/webfront.py" --port "$port" \
    --vnc "$web/vnc" --terminal "$dir" --scenetool "$tool" --port-file "$web/port" >"$web/webfront.log" 2>&1
  wait_until --pid "$HOST_PID" 10 "the web front's port" file_ready "$web/port" ||
    { cat "$web/webfront.log" >&2; die "play: the web front did not start on port $port"; }
  echo "the terminal in a browser on this machine (the link lets one browser in, once):"
  echo "  http://127.0.0.1:$(cat "$web/port")/?token=$token"
  echo "  beside the screen: the camera, a picture dropped on the page, the scene and the logs"
}

play_keys() {
  cat <<'EOF2'
keypad: click its buttons (held for as long as the mouse button is), or type on its window:
  0-9 . Enter Esc Backspace Tab arrows   themselves     Space   the trigger (held)
  F1 F2 F3 F4   red, blue, green, yellow application keys     letters  themselves
scene:  ./terminal scene load shelf   (./terminal scene list)     picture: ./terminal screenshot FILE.png
stop:   Ctrl+C here
EOF2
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
  check_screen play "$screen"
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
  terminal_check "$dir"
  local w=${screen%x*} h=${screen#*x}
  if [ -n "$web" ]; then
    # Just the two screens side by side: the browser shows the whole X screen.
    TERMSIM_DISPLAY= TERMSIM_XVFB_SCREEN="$((2 * w + 8))x$h" with_terminal "$dir"
  else
    TERMSIM_DISPLAY="$DISPLAY" with_terminal "$dir"
  fi
  if [ "$variant" = 1 ]; then
    simctl halvern preset variant >/dev/null
  fi
  session_desktop "$PLAY_DESKTOP"
  echo "the terminal: $screen, $lang$([ "$variant" = 1 ] && echo ', variant device'), on $DISPLAY ($dir)"
  host_start termboot terminal_exec env LANG="$locale" LC_ALL="$locale" wine "$WIN_BUILD/bin/termboot.exe" \
    --desktop "$PLAY_DESKTOP" --screen "$screen" --taskbar --home "$(winpath "$WIN_BUILD/bin/termlaunch.exe")" \
    ${program:+"$(program_path "$program")"}
  local boot=$HOST_PID
  host_start termpad terminal_exec wine "$WIN_BUILD/bin/termpad.exe" --terminal "$PLAY_DESKTOP" --screen "$screen"
  "$HOST_BUILD/bin/playplace" "$PLAY_DESKTOP" "$PLAY_DESKTOP-keypad" 30000 ||
    say "play: the keypad's window stays where the display put it"
  [ -n "$web" ] && play_web "$web" "$dir"
  play_keys
  wait "$boot" || true
}
