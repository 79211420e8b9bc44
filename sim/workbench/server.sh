# shellcheck shell=bash
# The management server.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# The server replaces this shell: Ctrl+C and SIGTERM reach it alone, and it stops itself.
cmd_kvrserver() {
  configure host
  build_tree host kvrserver
  cleanup
  trap - EXIT INT TERM HUP
  exec "$HOST_BUILD/bin/kvrserver" "$@"
}

# kvrserver on a free port of 127.0.0.1, serving WORK/root: its port in WORK/port, its log
# in WORK/kvrserver.log, its pid in HOST_PID.
kvrserver_start() {  # WORK [KVRSERVER OPTIONS...]
  local work=$1
  shift
  rm -f "$work/port"
  host_start kvrserver "$HOST_BUILD/bin/kvrserver" --port 0 --port-file "$work/port" --root "$work/root" "$@" \
    >"$work/kvrserver.log" 2>&1
  wait_until --pid "$HOST_PID" 10 "kvrserver's port" file_ready "$work/port" ||
    { cat "$work/kvrserver.log" >&2; die "kvrserver did not start"; }
}
