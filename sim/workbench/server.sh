# shellcheck shell=bash
# The management server.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

cmd_kvrserver() {
  cmd_setup
  configure host
  cmake --build "$HOST_BUILD" >/dev/null
  exec "$HOST_BUILD/bin/kvrserver" "$@"
}
