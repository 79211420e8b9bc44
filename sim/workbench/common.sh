# shellcheck shell=bash
# Messages and small helpers every module uses.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

say() { printf '%s\n' "$*" >&2; }
die() { say "terminal: $*"; exit 1; }
