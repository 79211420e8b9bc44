#!/bin/sh
# Starts and stops the management server for the installer's dialog and end-to-end
# tests. The tests choose a fault by the device ID code they send.
#   installer-server-fixture.sh start DIR KVRSERVER   files in DIR/root, port in DIR/port,
#                                                     the server's log in DIR/kvrserver.log
#   installer-server-fixture.sh stop DIR
set -eu
cmd=$1
dir=$2

case "$cmd" in
start)
  bin=$3
  rm -rf "$dir"
  mkdir -p "$dir/root"
  head -c 300001 /dev/urandom >"$dir/root/Setup.exe"
  head -c 140000 /dev/urandom >"$dir/root/KVRTools.CAB"
  cat >"$dir/faults.txt" <<'RULES'
# The CAB is refused with rlst 5 (the installer shows 0x3005).
device=SRVERR5 req=1 rlst=5
# Setup.exe's connection is closed right after the request (0x1104).
device=CUTOFF req=2 close-after=0
RULES
  "$bin" --port 0 --port-file "$dir/port" --pid-file "$dir/pid" --root "$dir/root" \
    --script "$dir/faults.txt" </dev/null >"$dir/kvrserver.log" 2>&1 &
  i=0
  while [ ! -s "$dir/port" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 $! 2>/dev/null; then
      echo "kvrserver did not start:" >&2
      cat "$dir/kvrserver.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "kvrserver $(cat "$dir/pid") on port $(cat "$dir/port")"
  ;;
stop)
  [ -s "$dir/pid" ] || exit 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || exit 0
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
  rm -f "$dir/pid"
  ;;
esac
