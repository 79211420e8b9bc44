# shellcheck shell=bash
# Benchmarks.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# Start-up benchmark: Rivolta against a bare dialog program of the same framework, in
# turns on one terminal screen, ROUNDS counted rounds (after one warm-up round).
cmd_bench_start() {  # [ROUNDS] [WxH]
  local rounds=${1:-10} screen=${2:-240x320}
  [[ "$rounds" =~ ^[0-9]+$ ]] || die "bench-start: not a number of rounds: $rounds"
  cmd_build >/dev/null
  local dir="$TERMINALS/bench"
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  local rc=0
  on_terminal "$WIN_BUILD/bin/rivoltabench.exe" --rounds "$rounds" --screen "$screen" \
    '\Program Files\Rivolta\Rivolta.exe' "$(winpath "$WIN_BUILD/bin/BareDialog.exe")" | tr -d '\r' || rc=$?
  session_stop
  return $rc
}

# Preview benchmark: the capture form on 480 x 640 and on 240 x 320 with the imager
# delivering 30 frames a second, against a bare loop fetching the same frames.
cmd_bench_preview() {  # [SECONDS]
  local seconds=${1:-20}
  [[ "$seconds" =~ ^[0-9]+$ ]] || die "bench-preview: not a number of seconds: $seconds"
  cmd_build >/dev/null
  local dir="$TERMINALS/bench" rc=0 screen
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  for screen in 480x640 240x320; do
    on_terminal "$WIN_BUILD/bin/camerabench.exe" preview --screen "$screen" --seconds "$seconds" --fps 30 \
      | tr -d '\r' || rc=$?
  done
  session_stop
  return $rc
}

# Reading test benchmark: the symbology form's ten-second test with reads of 20 and of
# 100 ms, against the most reads the imager delivers in the same time.
cmd_bench_readtest() {
  cmd_build >/dev/null
  local dir="$TERMINALS/bench" rc=0
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  on_terminal "$WIN_BUILD/bin/camerabench.exe" readtest --read-ms 20 --read-ms 100 | tr -d '\r' || rc=$?
  session_stop
  return $rc
}

# Download benchmark: kvrsock_bench fetches two files of SIZE bytes from kvrserver,
# then the same bytes over plain connections from rawsend, on the bench terminal.
cmd_bench_download() {  # SIZE (bytes, or with K, M or G)
  [ $# -ge 1 ] || die "bench-download: how many bytes per file?"
  local size=$1 n unit
  n=${size%[KkMmGg]}; unit=${size#"$n"}
  [[ "$n" =~ ^[0-9]+$ ]] || die "bench-download: not a size: $size"
  case "$unit" in
    K|k) n=$((n * 1024)) ;; M|m) n=$((n * 1048576)) ;; G|g) n=$((n * 1073741824)) ;;
  esac
  cmd_build >/dev/null
  local dir="$TERMINALS/bench" work port pid client baseline
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  work=$(mktemp -d "$BUILD/bench.XXXXXX")
  mkdir "$work/root"
  head -c "$n" /dev/urandom >"$work/root/Setup.exe"
  head -c "$n" /dev/urandom >"$work/root/KVRTools.CAB"

  "$HOST_BUILD/bin/kvrserver" --port 0 --port-file "$work/port" --root "$work/root" \
    </dev/null >"$work/kvrserver.log" 2>&1 &
  pid=$!
  local i
  for i in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  client=$(on_terminal "$WIN_BUILD/bin/kvrsock_bench.exe" client "$(cat "$work/port")" | tr -d '\r') || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  "$HOST_BUILD/bin/rawsend" "$work/rawport" "$work/root/Setup.exe" "$work/root/KVRTools.CAB" &
  pid=$!
  for i in $(seq 200); do [ -s "$work/rawport" ] && break; sleep 0.05; done
  baseline=$(on_terminal "$WIN_BUILD/bin/kvrsock_bench.exe" baseline "$(cat "$work/rawport")" ${TERMSIM_BENCH_RECV:-} | tr -d '\r') || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
  session_stop

  echo "$client"
  echo "$baseline"
  [ -n "$client" ] && [ -n "$baseline" ] || die "bench-download: a run failed"
  awk -v c="$client" -v b="$baseline" 'BEGIN {
    match(c, /throughput_mibs=[0-9.]+/); ct = substr(c, RSTART + 16, RLENGTH - 16)
    match(b, /throughput_mibs=[0-9.]+/); bt = substr(b, RSTART + 16, RLENGTH - 16)
    printf "ratio client/baseline (data phase) = %.2f\n", ct / bt }'
}

# Load benchmark of kvrserver: N terminals (kvrfleet) each download two files of 10 MiB
# at once, then 10,000 idle connections are held while one terminal downloads; the
# server's peak threads, descriptors and memory are sampled from /proc.
cmd_bench_fleet() {  # N
  [ $# -ge 1 ] && [[ "$1" =~ ^[1-9][0-9]*$ ]] || die "bench-fleet: how many terminals?"
  local n=$1 size=$((10 * 1048576)) idle=10000 work pid rc=0
  cmd_setup
  configure host
  cmake --build "$HOST_BUILD" --target kvrserver kvrfleet >/dev/null
  work=$(mktemp -d "$BUILD/bench-fleet.XXXXXX")
  mkdir "$work/root"
  head -c "$size" /dev/urandom >"$work/root/Setup.exe"
  head -c "$size" /dev/urandom >"$work/root/KVRTools.CAB"
  fleet_server() {  # kvrserver options; sets pid, port in $work/port
    rm -f "$work/port"
    "$HOST_BUILD/bin/kvrserver" --port 0 --port-file "$work/port" --root "$work/root" "$@" \
      </dev/null >"$work/kvrserver.log" 2>&1 &
    pid=$!
    local i
    for i in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
    [ -s "$work/port" ] || { kill "$pid" 2>/dev/null; die "bench-fleet: kvrserver did not start"; }
  }
  fleet_server_stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

  say "== $n terminals, two files of $size bytes each"
  fleet_server
  "$HOST_BUILD/bin/kvrfleet" --port "$(cat "$work/port")" --pid "$pid" --terminals "$n" --size "$size" \
    --deadline 600 || rc=1
  fleet_server_stop
  # Idle connections wait for their request for up to --timeout: long enough here.
  say "== $idle idle connections and one terminal"
  fleet_server --timeout 120000
  "$HOST_BUILD/bin/kvrfleet" --port "$(cat "$work/port")" --pid "$pid" --idle "$idle" --size "$size" \
    --deadline 120 || rc=1
  fleet_server_stop
  grep -m 3 -E 'refused|accept failed|dropped' "$work/kvrserver.log" >&2 || true
  rm -rf "$work"
  return $rc
}

# Install benchmark: the whole installation through the real dialogs (Install pressed to
# the reset notice, kvrinstall bench) against kvrserver, beside the protocol client's bare
# download of the same two files (kvrsock_bench client), in turns, on the bench terminal.
cmd_bench_install() {  # SIZE (bytes, or with K, M or G) [ROUNDS]
  [ $# -ge 1 ] || die "bench-install: how many bytes per file?"
  local size=$1 rounds=${2:-3} n unit
  n=${size%[KkMmGg]}; unit=${size#"$n"}
  [[ "$n" =~ ^[0-9]+$ ]] || die "bench-install: not a size: $size"
  case "$unit" in
    K|k) n=$((n * 1024)) ;; M|m) n=$((n * 1048576)) ;; G|g) n=$((n * 1073741824)) ;;
  esac
  cmd_build >/dev/null
  local dir="$TERMINALS/bench" work port pid i r c out client=() install=()
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  c="$dir/drive_c"
  work=$(mktemp -d "$BUILD/bench.XXXXXX")
  mkdir "$work/root"
  head -c "$n" /dev/urandom >"$work/root/Setup.exe"
  head -c "$n" /dev/urandom >"$work/root/KVRTools.CAB"
  "$HOST_BUILD/bin/kvrserver" --port 0 --port-file "$work/port" --root "$work/root" \
    </dev/null >"$work/kvrserver.log" 2>&1 &
  pid=$!
  for i in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
  for r in $(seq "$rounds"); do
    out=$(on_terminal "$WIN_BUILD/bin/kvrsock_bench.exe" client "$port" | tr -d '\r') || true
    echo "round $r: $out"
    client+=("$(printf '%s' "$out" | sed -n 's/.*total_s=\([0-9.]*\).*/\1/p')")
    # Saved values, so that Install starts at once without a question.
    printf '[Device]\r\nName=BENCH\r\n[Server]\r\nPort=%s\r\nIPAddress=127.0.0.1\r\n' "$port" \
      >"$c/FlashDisk/System Settings/KVREnv.ini"
    rm -f "$c/FlashDisk/CE/ARM/Setup.exe" "$c/FlashDisk/CE/ARM/KVRTools.CAB"
    out=$(on_terminal "$WIN_BUILD/bin/kvrinstall.exe" bench --desktop bench-install "$port" | tr -d '\r') || true
    echo "round $r: installer $out"
    install+=("$(printf '%s' "$out" | sed -n 's/.*time_s=\([0-9.]*\).*/\1/p')")
    cmp -s "$c/FlashDisk/CE/ARM/KVRTools.CAB" "$work/root/KVRTools.CAB" || say "round $r: the installed CAB is not the server's"
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$c/FlashDisk/CE/ARM/Setup.exe" "$c/FlashDisk/CE/ARM/KVRTools.CAB"
  rm -rf "$work"
  session_stop
  local mc md
  mc=$(printf '%s\n' "${client[@]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
  md=$(printf '%s\n' "${install[@]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
  [ -n "$mc" ] && [ -n "$md" ] || die "bench-install: a run failed"
  awk -v size="$size" -v mc="$mc" -v md="$md" -v n="$rounds" 'BEGIN {
    printf "two files of %s: client download %.3f s, installation through the dialogs %.3f s (medians of %d rounds)\n", size, mc, md, n
    printf "the dialogs, progress updates and moves add %.3f s, %.1f %% of the download\n", md - mc, (md - mc) * 100 / mc }'
}
