#!/bin/sh
# Starts and stops the real management server around the tests that use it.
#   kvrserver-fixture.sh start DIR KVRSERVER FAULTS   files in DIR/root, port in DIR/port,
#                                                     fault rules from the file FAULTS
#   kvrserver-fixture.sh stop DIR
# The server's own output goes to DIR/kvrserver.log, so that it never holds ctest's pipe.
set -eu
cmd=$1
dir=$2

case "$cmd" in
start)
  bin=$3
  faults=$4
  rm -rf "$dir"
  mkdir -p "$dir/root/T2"
  head -c 300001 /dev/urandom >"$dir/root/Setup.exe"
  head -c 140000 /dev/urandom >"$dir/root/KVRTools.CAB"
  head -c 5000 /dev/urandom >"$dir/root/T2/Setup.exe"
  "$bin" --port 0 --port-file "$dir/port" --pid-file "$dir/pid" --root "$dir/root" \
    --script "$faults" </dev/null >"$dir/kvrserver.log" 2>&1 &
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
  # The server is no child of this shell: once it has exited it may stay a zombie until
  # its new parent reaps it, and that counts as ended.
  ended() { ! kill -0 "$pid" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)" = Z ]; }
  i=0
  while ! ended && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
  rm -f "$dir/pid"
  ;;
esac
