# shellcheck shell=bash
# What lies in front of the imager.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# What lies in front of the imager of a terminal (default: the demo terminal, which
# play runs): codes drawn as real barcodes, or a picture searched for codes.
# --file SCENE writes another scene file than the terminal's (a program's TERMSIM_SCENE).
# The scene command line is scenetool's (sim/scenetool); this only names the terminal.
cmd_scene() {  # [--terminal DIR | --file SCENE] VERB ...
  local where=(--terminal "$TERMINALS/demo")
  case "${1:-}" in
    --terminal|--file)
      [ $# -ge 2 ] || die "scene: $1 needs a value"
      where=("$1" "$2")
      shift 2 ;;
  esac
  local tool="$HOST_BUILD/bin/scenetool"
  if [ ! -x "$tool" ]; then
    configure host
    build_tree host scenetool
  fi
  exec "$tool" --as terminal "${where[@]}" "$@"
}
