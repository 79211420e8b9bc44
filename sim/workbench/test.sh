# shellcheck shell=bash
# The tests: host tools, then the terminal programs under Wine.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

cmd_test() {
  cmd_build
  local dir="$TERMINALS/test" jobs rc=0
  jobs=$(nproc)
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  say "== host tools"
  ctest --test-dir "$HOST_BUILD" --output-on-failure -j "$jobs" "$@" || rc=1
  say "== terminal programs (under Wine)"
  TERMSIM_TERMINAL="$dir" ctest --test-dir "$WIN_BUILD" --output-on-failure -j "$jobs" -LE 'screens|alone' "$@" || rc=1
  # Wine keeps one screen size for every desktop of a session: the desktop made last sets
  # it for all. Tests that open screens of other sizes (label "screens"), and those that
  # measure what other programs starting beside them change (label "alone"), run one at
  # a time, after the rest.
  say "== terminal programs on screens of other sizes, and tests that run alone, one at a time"
  TERMSIM_TERMINAL="$dir" ctest --test-dir "$WIN_BUILD" --output-on-failure -j 1 -L 'screens|alone' "$@" || rc=1
  session_stop
  return $rc
}

cmd_ctest() {  # ctest arguments, for the terminal programs only
  cmd_build
  local dir="$TERMINALS/test"
  terminal_create "$dir"
  session_start "$dir"
  terminal_install "$dir"
  TERMSIM_TERMINAL="$dir" ctest --test-dir "$WIN_BUILD" --output-on-failure "$@"
}
