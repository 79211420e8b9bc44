# shellcheck shell=bash
# Benchmarks.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# SIZE as bytes into VAR: a whole number, or with K, M or G; at least 1 byte and at most
# 16 GiB. Anything else is refused at once, before a thing is built or started.
parse_size() {  # COMMAND SIZE VAR
  # Locals with names of their own: VAR is the caller's.
  local size_num=${2%[KkMmGg]} size_unit size_bytes
  size_unit=${2#"$size_num"}
  [[ "$size_num" =~ ^[1-9][0-9]{0,10}$ ]] || die "$1: not a size: $2 (bytes, or with K, M or G, e.g. 64M)"
  case "$size_unit" in
    K|k) size_bytes=$((size_num * 1024)) ;; M|m) size_bytes=$((size_num * 1048576)) ;;
    G|g) size_bytes=$((size_num * 1073741824)) ;; *) size_bytes=$size_num ;;
  esac
  [ "$size_bytes" -le $((16 * 1073741824)) ] || die "$1: $2 is more than 16G per file"
  printf -v "$3" '%s' "$size_bytes"
}

# The machine's load as the figures that follow were taken, in the benchmarks' format.
bench_load() {
  awk -v cores="$(nproc)" '{ printf "machine load_1m=%s load_5m=%s load_15m=%s cores=%s\n", $1, $2, $3, cores }' /proc/loadavg
}

# Two random files of SIZE bytes, the server's, in WORK/root.
bench_files() {  # WORK SIZE
  mkdir -p "$1/root"
  head -c "$2" /dev/urandom >"$1/root/Setup.exe"
  head -c "$2" /dev/urandom >"$1/root/KVRTools.CAB"
}

# Start-up benchmark: Rivolta against a bare dialog program of the same framework and
# against that program with Rivolta's platform libraries loaded, in turns on one terminal
# screen, ROUNDS counted rounds (after one warm-up round).
cmd_bench_start() {  # [ROUNDS] [WxH]
  local rounds=${1:-10} screen=${2:-240x320}
  [[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "bench-start: not a number of rounds: $rounds"
  check_screen bench-start "$screen"
  with_terminal "$TERMINALS/bench"
  on_terminal "$WIN_BUILD/bin/rivoltabench.exe" --rounds "$rounds" --screen "$screen" \
    '\Program Files\Rivolta\Rivolta.exe' "$(winpath "$WIN_BUILD/bin/BareDialog.exe")" \
    "$(winpath "$WIN_BUILD/bin/BareDialogLibs.exe")" | tr -d '\r'
}

# Preview benchmark: the capture form on 480 x 640 and on 240 x 320 with the imager
# delivering 30 frames a second, against a bare loop fetching the same frames.
cmd_bench_preview() {  # [SECONDS]
  local seconds=${1:-20} rc=0 screen
  [[ "$seconds" =~ ^[1-9][0-9]*$ ]] || die "bench-preview: not a number of seconds: $seconds"
  with_terminal "$TERMINALS/bench"
  for screen in 480x640 240x320; do
    # The X server's CPU time counts too, where it is ours to read.
    on_terminal "$WIN_BUILD/bin/camerabench.exe" preview --screen "$screen" --seconds "$seconds" --fps 30 \
      ${XVFB_PID:+--xserver-pid "$XVFB_PID" --clock-ticks "$(getconf CLK_TCK)"} | tr -d '\r' || rc=$?
  done
  return $rc
}

# Reading test benchmark: the symbology form's ten-second test and a bare loop of the
# same reads, with reads of 20 and of 100 ms, against the most reads the form's options
# allow in the time; ROUNDS rounds (default 5), medians with minimum and maximum.
cmd_bench_readtest() {  # [ROUNDS]
  local rounds=${1:-5}
  [[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "bench-readtest: how many rounds?"
  with_terminal "$TERMINALS/bench"
  on_terminal "$WIN_BUILD/bin/camerabench.exe" readtest --read-ms 20 --read-ms 100 --rounds "$rounds" | tr -d '\r'
  [ "${PIPESTATUS[0]}" = 0 ] || die "bench-readtest: a run failed"
}

# Download benchmark: kvrsock_bench fetches two files of SIZE bytes from kvrserver, then
# the same bytes over plain connections from rawsend with each of several receive sizes,
# ROUNDS rounds (default 5) in turns on the bench terminal, and prints the medians and the
# client against the strongest baseline (kvrsock_bench compare).
cmd_bench_download() {  # SIZE (bytes, or with K, M or G) [ROUNDS]
  [ $# -ge 1 ] || die "bench-download: how many bytes per file?"
  local n rounds=${2:-5} work server raw
  parse_size bench-download "$1" n
  [[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "bench-download: not a number of rounds: $rounds"
  with_terminal "$TERMINALS/bench"
  tmp_dir work bench "$BUILD"
  bench_files "$work" "$n"
  kvrserver_start "$work"
  server=$(cat "$work/port")
  host_start rawsend "$HOST_BUILD/bin/rawsend" "$work/rawport" "$work/root/Setup.exe" "$work/root/KVRTools.CAB"
  wait_until --pid "$HOST_PID" 10 "rawsend's port" file_ready "$work/rawport" || exit 1
  raw=$(cat "$work/rawport")
  bench_load
  on_terminal "$WIN_BUILD/bin/kvrsock_bench.exe" compare "$server" "$raw" "$rounds" | tr -d '\r'
  [ "${PIPESTATUS[0]}" = 0 ] || die "bench-download: a run failed"
}

# Load benchmark of kvrserver: N terminals (kvrfleet) each download two files of 10 MiB
# at once, then 10,000 idle connections are held while one terminal downloads; the
# server's peak threads, descriptors and memory and its CPU time are sampled from /proc.
# With --instances K the terminals go through HAProxy to K instances over one root
# (./terminal kvrserver --instances): kvrfleet sums the instances' figures, and HAProxy's
# own CPU time is printed beside them.
cmd_bench_fleet() {  # N [--instances K]
  [ $# -ge 1 ] && [[ "$1" =~ ^[1-9][0-9]*$ ]] || die "bench-fleet: how many terminals?"
  local n=$1 k='' size=$((10 * 1048576)) idle=10000 work rc=0 pids=() before
  shift
  if [ $# -gt 0 ]; then
    [ "$1" = --instances ] && [ $# = 2 ] && [[ "$2" =~ ^[1-9][0-9]?$ ]] ||
      die "bench-fleet: N [--instances K] (K from 1 to 99)"
    k=$2
    # HAProxy holds two descriptors per connection under the same limit.
    local most=$(( $(ulimit -Hn) / 2 - 500 ))
    [ "$idle" -le "$most" ] || idle=$most
  fi
  configure host
  build_tree host kvrserver kvrfleet
  tmp_dir work bench-fleet "$BUILD"
  bench_files "$work" "$size"

  say "== $n terminals, two files of $size bytes each${k:+, through HAProxy to $k instance(s)}"
  bench_fleet_server "$work" "$k"
  "$HOST_BUILD/bin/kvrfleet" --port "$(cat "$work/port")" "${pids[@]}" --terminals "$n" --size "$size" \
    --deadline 600 || rc=1
  bench_fleet_balancer
  bench_fleet_stop
  # Idle connections wait for their request for up to --timeout: long enough here.
  say "== $idle idle connections and one terminal${k:+, through HAProxy to $k instance(s)}"
  bench_fleet_server "$work" "$k" --timeout 120000
  "$HOST_BUILD/bin/kvrfleet" --port "$(cat "$work/port")" "${pids[@]}" --idle "$idle" --size "$size" \
    --deadline 120 || rc=1
  bench_fleet_balancer
  bench_fleet_stop
  grep -h -m 3 -E 'refused|accept failed|dropped' "$work"/*.log >&2 || true
  return $rc
}

# One server, or K instances and HAProxy; kvrfleet's --pid options in pids, HAProxy's CPU
# ticks so far in before. Uses the caller's locals.
bench_fleet_server() {  # WORK K [KVRSERVER OPTIONS...]
  local w=$1 kk=$2 p
  shift 2
  pids=()
  if [ -z "$kk" ]; then
    kvrserver_start "$w" "$@"
    pids=(--pid "$HOST_PID")
    return
  fi
  kvrserver_fleet_start "$w" "$kk" 0 --root "$w/root" "$@" >"$w/fleet.log" 2>&1
  for p in "${FLEET_PIDS[@]}"; do pids+=(--pid "$p"); done
  before=$(cpu_ticks "$HAPROXY_PID")
}

bench_fleet_balancer() {
  [ -n "$k" ] || return 0
  awk -v t="$(( $(cpu_ticks "$HAPROXY_PID") - before ))" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "balancer haproxy cpu_s=%.2f\n", t / hz }'
}

bench_fleet_stop() {
  if [ -z "$k" ]; then host_stop "$HOST_PID"; return; fi
  local p
  host_stop "$HAPROXY_PID"
  for p in "${FLEET_PIDS[@]}"; do host_stop "$p"; done
}

# utime + stime of PID in clock ticks (/proc/PID/stat, counted after the command name).
cpu_ticks() {  # PID
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}

# Install benchmark: the whole installation through the real dialogs (Install pressed to
# the reset notice, kvrinstall bench) against kvrserver, beside the protocol client's bare
# download of the same two files (kvrsock_bench client), in turns, on the bench terminal;
# kvrsock_bench summary reads the rounds' lines and prints the medians and what the
# dialogs add.
cmd_bench_install() {  # SIZE (bytes, or with K, M or G) [ROUNDS]
  [ $# -ge 1 ] || die "bench-install: how many bytes per file?"
  local n rounds=${2:-3} dir="$TERMINALS/bench" work port r c out
  parse_size bench-install "$1" n
  [[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "bench-install: not a number of rounds: $rounds"
  with_terminal "$dir"
  c="$dir/drive_c"
  tmp_dir work bench "$BUILD"
  bench_files "$work" "$n"
  kvrserver_start "$work"
  port=$(cat "$work/port")
  for r in $(seq "$rounds"); do
    out=$(on_terminal "$WIN_BUILD/bin/kvrsock_bench.exe" client "$port" | tr -d '\r') || true
    echo "round $r: $out"
    printf '%s\n' "$out" >>"$work/rounds"
    # Saved values, so that Install starts at once without a question.
    printf '[Device]\r\nName=BENCH\r\n[Server]\r\nPort=%s\r\nIPAddress=127.0.0.1\r\n' "$port" \
      >"$c/FlashDisk/System Settings/KVREnv.ini"
    rm -f "$c/FlashDisk/CE/ARM/Setup.exe" "$c/FlashDisk/CE/ARM/KVRTools.CAB"
    out=$(on_terminal "$WIN_BUILD/bin/kvrinstall.exe" bench --desktop bench-install "$port" | tr -d '\r') || true
    echo "round $r: installer $out"
    printf '%s\n' "$out" >>"$work/rounds"
    cmp -s "$c/FlashDisk/CE/ARM/KVRTools.CAB" "$work/root/KVRTools.CAB" || say "round $r: the installed CAB is not the server's"
  done
  rm -f "$c/FlashDisk/CE/ARM/Setup.exe" "$c/FlashDisk/CE/ARM/KVRTools.CAB"
  echo "two files of $1 each:"
  on_terminal "$WIN_BUILD/bin/kvrsock_bench.exe" summary <"$work/rounds" | tr -d '\r'
  [ "${PIPESTATUS[0]}" = 0 ] || die "bench-install: a run failed"
}

# Every benchmark in short rounds, one after the other (a few minutes in all), then one
# table: each line of theirs that carries a median, with its minimum and maximum. The
# fleet benchmark runs once, so its lines follow the table as they are. What each printed
# is kept in <build>/bench-all/, one file per benchmark.
cmd_bench_all() {
  [ $# = 0 ] || die "bench-all takes no arguments"
  local dir="$BUILD/bench-all" i=0 rc=0 name run
  local runs=(
    "start|bench-start 3" "preview|bench-preview 3" "readtest|bench-readtest 1"
    "download 1M|bench-download 1M 3" "download 64M|bench-download 64M 3"
    "install 1M|bench-install 1M 3" "install 64M|bench-install 64M 3" "fleet 100|bench-fleet 100"
    "camera|bench-camera 15"
  )
  cmd_build
  rm -rf "$dir"
  mkdir -p "$dir"
  bench_load >"$dir/0-machine.out"
  for run in "${runs[@]}"; do
    i=$((i + 1))
    name=${run%%|*}
    say "== $name: ./terminal ${run#*|}"
    # shellcheck disable=SC2086
    TERMSIM_PREBUILT=1 "$ROOT/terminal" ${run#*|} >"$dir/$i-${name// /-}.out" 2>&1 ||
      { rc=1; say "$name failed (see $dir/$i-${name// /-}.out)"; }
  done
  bench_load >>"$dir/0-machine.out"
  /usr/bin/python3 "$ROOT/sim/workbench/benchtable.py" "$dir"
  return $rc
}

