# shellcheck shell=bash
# The demo: the four programs on a simulated terminal, with screenshots.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

demo_section() { printf '\n== %s\n' "$*"; }

cmd_demo() {  # [--pictures DIR]
  local pictures=
  while [ $# -gt 0 ]; do
    case "$1" in
      --pictures) [ $# -ge 2 ] || die "demo: --pictures needs a folder"; pictures=$(realpath -m "$2"); shift 2 ;;
      *) die "demo: unknown argument $1 (./terminal demo [--pictures DIR])" ;;
    esac
  done
  local dir="$TERMINALS/demo" out waiter watcher
  terminal_check "$dir"
  demo_section "Booting a simulated terminal ($dir)"
  with_terminal "$dir"
  echo "programs: $(cd "$dir/drive_c/Program Files" && ls -d Auroset Vortalex KVRInstaller Rivolta 2>/dev/null | tr '\n' ' ')"

  demo_section "A program waits for \"ServicesCompleted\"; Auroset sets it"
  tmp_dir out demo
  host_start waiter terminal_exec wine "$WIN_BUILD/bin/simctl.exe" wait-event ServicesCompleted 15000 >"$out/waiter"
  waiter=$HOST_PID
  wait_until --pid "$waiter" 10 "the waiter" grep -q waiting "$out/waiter" || true
  tr -d '\r' <"$out/waiter" | sed 's/^/  waiter: /'
  echo "  Auroset under the debug-output monitor:"
  termrun --monitor "$(program_path Auroset)" | tr -d '\r' | sed 's/^/    /'
  wait "$waiter" || true
  tr -d '\r' <"$out/waiter" | sed -n '2,$p' | sed 's/^/  waiter: /'

  demo_section "Vortalex restarts the WLAN"
  echo "  WLAN radio before: $(wlan_state)"
  host_start watcher terminal_exec wine "$WIN_BUILD/bin/simctl.exe" watch-wlan 7000 >"$out/watcher"
  watcher=$HOST_PID
  echo "  Vortalex under the debug-output monitor:"
  termrun --monitor "$(program_path Vortalex)" | tr -d '\r' | sed 's/^/    /'
  wait "$watcher" || true
  echo "  WLAN radio as the driver switched it:"
  tr -d '\r' <"$out/watcher" | sed 's/^/    /'
  echo "  WLAN radio after: $(wlan_state)"
  echo "  driver calls in the device journal:"
  grep -a $'\tDVQ\tDVQ_IOControl\t' "$dir/drive_c/Simulator/journal.log" | tail -n 2 | tr -d '\r' | sed 's/^/    /' || true

  demo_section "KVRInstaller starts once only"
  local oplog="$dir/drive_c/FlashDisk/Log/OperationLog.txt" logstart
  logstart=1
  [ -f "$oplog" ] && logstart=$(($(wc -l <"$oplog") + 1))
  on_terminal "$WIN_BUILD/bin/kvrdemo.exe" startup | tr -d '\r' | sed 's/^/  /' || true
  echo "  its lines in the operation log:"
  tail -n +"$logstart" "$oplog" 2>/dev/null | tr -d '\r' | sed 's/^/    /' || true

  demo_installer "$dir"
  demo_reboot "$dir"

  demo_rivolta "$dir" guide
  [ -z "$pictures" ] || demo_pictures "$pictures"
  demo_summary "$dir" "$pictures"
}

# The installer's reset ended every program of its session: the terminal boots again as
# after power-on, the boot programs in their order under the debug-output monitor.
demo_reboot() {  # terminal dir (inside its session)
  local journal="$1/drive_c/Simulator/journal.log" jstart=1
  demo_section "The terminal boots again after the installer's soft reset"
  [ -f "$journal" ] && jstart=$(($(wc -l <"$journal") + 1))
  terminal_reboot kvrinstaller 240x320 | tr -d '\r' | sed 's/^/  /' || say "  the terminal did not boot again"
  echo "  the reboot in the device journal:"
  tail -n +"$jstart" "$journal" | grep -a $'\tTermSim\tBoot' | tr -d '\r' | sed 's/^/    /' || true
  DEMO_REBOOTS=$(tail -n +"$jstart" "$journal" | grep -ac $'\tTermSim\tBoot\t' || true)
}

# The pictures of the user guide (docs/user-guide.md), as docs/images holds them: the
# installer's screens, Rivolta's screens as LANG-WxH-SCREEN, and play.png (the terminal
# with its keypad, taken apart from the tour).
GUIDE_PICTURES=(
  kvrinstaller-{1-main,2-error-box,3-main-typed,4-question-box,5-download,6-notice}
  rivolta-en-240x320-{menu-variant,form01-read,form02,form02-read,form03-preview,form03-capture}
  rivolta-en-240x320-{form04-aiming,form04-read,form05,form05-test,form06-list}
  rivolta-en-240x320-{form07,form07-changed,form08,form08-read}
  rivolta-en-480x640-{menu-variant,form01-read,form03-preview}
  rivolta-ja-240x320-{menu-variant,form01-read,form05-test,form06-list}
  play
)

# The demo's screenshots that the guide uses, under their names there, in one folder.
demo_pictures() {  # DIR
  local out=$1 name f shots="$BUILD/demo-screens"
  mkdir -p "$out"
  for name in "${GUIDE_PICTURES[@]}"; do
    case "$name" in
      play) continue ;;
      kvrinstaller-*) f="$shots/kvrinstaller/${name#kvrinstaller-}.png" ;;
      rivolta-*) f="$shots/rivolta/$(demo_shot_dir "$name").png" ;;
    esac
    [ -e "$f" ] || { say "  no picture $f"; continue; }
    cp "$f" "$out/$name.png"
  done
  demo_play_picture "$out"
  echo "  pictures for the user guide: ${#GUIDE_PICTURES[@]} files in $out"
}

# rivolta-en-240x320-form01-read -> en-240x320/form01-read (the tour's folder and file).
demo_shot_dir() {  # NAME
  local rest=${1#rivolta-} lang size
  lang=${rest%%-*}; rest=${rest#*-}
  size=${rest%%-*}; rest=${rest#*-}
  printf '%s-%s/%s' "$lang" "$size" "$rest"
}

# A screenshot once the screen has stopped changing (a window just shown paints a moment
# later), at most about five seconds.
demo_settled_screenshot() {  # DESKTOP FILE.png
  local prev="$2.prev.png" i
  terminal_screenshot "$1" "$prev" >/dev/null 2>&1 || true
  for i in $(seq 20); do
    terminal_screenshot "$1" "$2" >/dev/null 2>&1 || true
    cmp -s "$prev" "$2" && break
    mv -f "$2" "$prev"
    sleep 0.25
  done
  [ -s "$2" ] || mv -f "$prev" "$2"
  rm -f "$prev"
}

# Waits for a window on a desktop; the desktop itself appears only once its first
# program has started, so the keypad tool (which refuses an unknown one) is asked again.
demo_window_up() {  # DESKTOP CAPTION
  wait_until 40 "the window $2 on $1" \
    on_terminal "$WIN_BUILD/bin/keypad.exe" --desktop "$1" --window "$2" --timeout 20000 names >/dev/null 2>&1
}

# What ./terminal play shows: the home screen and the keypad beside it, 240 x 320.
demo_play_picture() {  # DIR
  local out=$1 desk=demo-home pids=() i
  host_start demo-home terminal_exec wine "$WIN_BUILD/bin/termboot.exe" --desktop "$desk" --screen 240x320 \
    --taskbar --no-boot --home "$(winpath "$WIN_BUILD/bin/termlaunch.exe")" >/dev/null 2>&1
  pids+=("$HOST_PID")
  host_start demo-keypad terminal_exec wine "$WIN_BUILD/bin/termpad.exe" --terminal "$desk" --desktop "$desk-keypad" \
    --screen 240x320 >/dev/null 2>&1
  pids+=("$HOST_PID")
  if demo_window_up "$desk" Terminal && demo_window_up "$desk-keypad" Keypad; then
    demo_settled_screenshot "$desk" "$out/play-home.png"
    demo_settled_screenshot "$desk-keypad" "$out/play-keypad.png"
    convert "$out/play-home.png" "$out/play-keypad.png" -background '#404040' -splice 8x0 +append -chop 8x0 \
      "$out/play.png" 2>/dev/null || say "  no picture of the terminal with its keypad"
    rm -f "$out/play-home.png" "$out/play-keypad.png"
  else
    say "  the home screen or the keypad did not show"
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do host_stop "${pids[$i]}"; done
}

demo_summary() {  # terminal dir, [pictures DIR]
  local c="$1/drive_c" shots="$BUILD/demo-screens" n
  n=$(find "$shots" -name '*.png' 2>/dev/null | wc -l)
  demo_section "What the demo showed"
  cat <<EOF
  Boot          Auroset set "ServicesCompleted"; Vortalex switched the WLAN off and on
                (both under the debug-output monitor, the driver's calls in the journal)
  KVRInstaller  one copy only; a whole installation from kvrserver: device name, address
                and port typed, the missing-field box, the question, the download, the
                reset notice, both files in \FlashDisk\CE\ARM, the soft reset
  Reboot        $([ "${DEMO_REBOOTS:-0}" -gt 0 ] && echo "after the reset, the boot programs again in order, journaled as a boot" ||
                  echo "the terminal did not boot again after the reset (see above)")
  Rivolta       the menu and every form: trigger reading, multi-read, image capture, aim
                and read, symbology test and its list, sound and vibration, a variant
                device's scan mode; English on 240x320 and 480x640, Japanese on 240x320
  Pictures      $n screenshots in $shots
EOF
  [ -z "${2:-}" ] || echo "                copied under stable names to $2"
  echo "  Logs          operation log $c/FlashDisk/Log/OperationLog.txt"
  echo "                device journal $c/Simulator/journal.log"
  echo "  The user guide: docs/user-guide.md"
}

# KVRInstaller's whole installation on a fresh terminal, as a user does it: kvrserver
# with two sample files, the installer typed into and pressed through the keypad
# (sim/tools/kvrinstall.cpp), the progress, the reset notice and the reset; then what it
# left on the terminal. Each screen is a PNG file in $BUILD/demo-screens/kvrinstaller.
demo_installer() {  # terminal dir (inside its session)
  local dir=$1 shots="$BUILD/demo-screens/kvrinstaller" c="$1/drive_c" work port pid i
  demo_section "KVRInstaller installs the terminal's software from the management server"
  # Fresh for the installer: no settings file, nothing installed yet.
  rm -f "$c/FlashDisk/System Settings/KVREnv.ini" "$c/FlashDisk/CE/ARM/Setup.exe" "$c/FlashDisk/CE/ARM/KVRTools.CAB"
  rm -rf "$shots"; mkdir -p "$shots"
  tmp_dir work demo "$BUILD"
  mkdir -p "$work/root"
  head -c 300001 /dev/urandom >"$work/root/Setup.exe"
  head -c 150000 /dev/urandom >"$work/root/KVRTools.CAB"
  # Small blocks sent a little apart, so that the bar can be watched moving.
  kvrserver_start "$work" --block 16384 --fault slow=20
  pid=$HOST_PID
  port=$(cat "$work/port")
  echo "  kvrserver listens on 127.0.0.1:$port, serving Setup.exe (300001 bytes) and KVRTools.CAB (150000 bytes)"
  local oplog="$c/FlashDisk/Log/OperationLog.txt" journal="$c/Simulator/journal.log" logstart=1 jstart=1
  [ -f "$oplog" ] && logstart=$(($(wc -l <"$oplog") + 1))
  [ -f "$journal" ] && jstart=$(($(wc -l <"$journal") + 1))
  echo "  a user at the terminal (240 x 320):"
  on_terminal "$WIN_BUILD/bin/kvrinstall.exe" run --desktop kvrinstaller --screen 240x320 \
    --shots "$(winpath "$shots")" --name HT-01 --address 127.0.0.1 "$port" | tr -d '\r' | sed 's/^/    /' \
    || say "  the installation did not end in a reset"
  host_stop "$pid"
  echo "  \\FlashDisk\\CE\\ARM now holds:"
  for i in Setup.exe KVRTools.CAB; do
    if cmp -s "$c/FlashDisk/CE/ARM/$i" "$work/root/$i"; then
      echo "    $i, $(stat -c %s "$c/FlashDisk/CE/ARM/$i") bytes, the same as the server's"
    else
      echo "    $i: missing or not the server's file"
    fi
  done
  echo "  \\Temp: $(ls "$c/Temp" | grep -c -e '^Setup.exe$' -e '^KVRTools.CAB$' || true) of the two files left"
  echo "  the settings file \\FlashDisk\\System Settings\\KVREnv.ini:"
  tr -d '\r' <"$c/FlashDisk/System Settings/KVREnv.ini" | sed 's/^/    /' || true
  echo "  the installer's lines in the operation log:"
  tail -n +"$logstart" "$oplog" | grep -a $'\t\\[KVRInstaller\\]\t' | tr -d '\r' | sed 's/^/    /' || true
  echo "  the system library's part in the device journal:"
  tail -n +"$jstart" "$journal" | grep -a $'\tHalvern\t' | tr -d '\r' | sed 's/^/    /' || true
  echo "  the server's log:"
  sed 's/^/    /' "$work/kvrserver.log"
  echo "  screenshots: $shots"
}

# The installer's part of the demo alone, on the demo terminal.
cmd_demo_installer() {
  with_terminal "$TERMINALS/demo"
  demo_installer "$TERMINALS/demo"
}

# The Rivolta tour: the menu and the trigger reading form reading the scene's QR code
# with the trigger held, in English on 480 x 640 and in Japanese on 240 x 320; each
# screen is a PNG file in $BUILD/demo-screens/rivolta.
demo_rivolta() {  # terminal dir (inside its session) [all: every screen in both languages]
  local dir=$1 shots="$BUILD/demo-screens/rivolta" scene
  local runs=("480x640 en_US.UTF-8 en" "240x320 ja_JP.UTF-8 ja")
  # The whole demo's tour: the user guide shows English on both screen types.
  [ "${2:-}" = guide ] && runs=("240x320 en_US.UTF-8 en" "480x640 en_US.UTF-8 en" "240x320 ja_JP.UTF-8 ja")
  if [ "${2:-}" = all ]; then
    runs=()
    local size
    for size in 240x320 240x400 480x640 480x800; do
      runs+=("$size en_US.UTF-8 en" "$size ja_JP.UTF-8 ja")
    done
  fi
  demo_section "Rivolta, the imager demonstration"
  scene="$dir/drive_c/Simulator/rivolta-scene.txt"
  printf '# The tour'"'"'s scene: a QR code under the aimer, a Code128 label beside it,\n# an EAN-13 and a DataMatrix further out (four codes for the multi-read form).\nQR\tRIVOLTA DEMO 2026-12\nCode128\tABC-12345\nEAN13\t4901234567894\nDataMatrix\tLOT 2026-0042\n' >"$scene"
  rm -rf "$shots"; mkdir -p "$shots"
  local run
  for run in "${runs[@]}"; do
    set -- $run
    echo "  $3 on $1:"
    (cd "$WINEPREFIX/drive_c" && env LANG="$2" LC_ALL="$2" wine "$WIN_BUILD/bin/rivoltatour.exe" --screen "$1" --locale "$2" \
      --scene '\Simulator\rivolta-scene.txt' --out "$(winpath "$shots/$3-$1")" --desktop "rivolta-$3-$1") \
      | tr -d '\r' | sed 's/^/  /' || say "  the $3 tour failed"
  done
  echo "  screenshots: $shots"
  echo "  Rivolta's lines in the operation log:"
  grep -a $'\t\[Rivolta\]\t' "$dir/drive_c/FlashDisk/Log/OperationLog.txt" | tail -n 4 | tr -d '\r' | sed 's/^/    /' || true
}

# The Rivolta tour alone, on the demo terminal; "all" tours every screen size in both
# languages.
cmd_demo_rivolta() {  # [all]
  [ $# -eq 0 ] || [ "$1" = all ] || die "demo-rivolta: [all], not $*"
  with_terminal "$TERMINALS/demo"
  demo_rivolta "$TERMINALS/demo" "${1:-}"
}
