# shellcheck shell=bash
# Set-up (what a fresh Debian machine lacks) and the build.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

PACKAGES=(
  wine wine64 g++-mingw-w64-x86-64-posix
  cmake ninja-build g++ googletest libasio-dev haproxy
  xvfb xauth x11-utils imagemagick fonts-dejavu-core
  libx11-dev libxcomposite-dev
  fonts-dejavu-extra fonts-ipafont-gothic
  zint libzint-dev libzxing-dev
  x11vnc novnc websockify chromium
)

# Window captions draw their buttons with Marlett; without it the close box shows an "r".
# Only that one font is taken from Debian's fonts-wine (the package's Tahoma would win
# over the terminal's own, see terminal_fonts), fetched here once: nothing else reaches
# the network.
MARLETT="$BUILD/fonts/marlett.ttf"

missing_packages() {
  local installed p
  # One query for all of them: it runs before every build.
  installed=" $(dpkg-query -W -f='${Package}:${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
    sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
  for p in "${PACKAGES[@]}"; do
    [[ "$installed" == *" $p "* ]] || printf '%s\n' "$p"
  done
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

cmd_setup() {
  local missing
  mapfile -t missing < <(missing_packages)
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  [ -s "$MARLETT" ] || setup_marlett
}

setup_marlett() {
  local tmp
  tmp_dir tmp fonts
  if ! (cd "$tmp" && apt-get download fonts-wine >/dev/null 2>&1); then
    as_root apt-get update -qq
    (cd "$tmp" && apt-get download fonts-wine >/dev/null) || die "could not fetch fonts-wine"
  fi
  mkdir -p "$(dirname "$MARLETT")"
  dpkg-deb --fsys-tarfile "$tmp"/fonts-wine_*.deb |
    tar -xO ./usr/share/wine/fonts/marlett.ttf >"$tmp/marlett.ttf" || die "no marlett.ttf in fonts-wine"
  mv "$tmp/marlett.ttf" "$MARLETT"
}

configure() {  # host|win
  local dir args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if [ "$1" = win ]; then
    dir=$WIN_BUILD
    args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DTERMSIM_HOST_BIN="$HOST_BUILD/bin")
  else
    dir=$HOST_BUILD
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" "${args[@]}" >/dev/null
  fi
}

# Parallel jobs: the cores, but no more than one per GiB of free memory (each compiler
# of the Win32 tree takes up to about that; a busy machine killed them), at least one.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, decides.
build_jobs() {
  if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
    printf '%s' "$CMAKE_BUILD_PARALLEL_LEVEL"
    return
  fi
  local cores mem
  cores=$(nproc)
  mem=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
  [ "${mem:-0}" -lt "$cores" ] && cores=${mem:-0}
  [ "$cores" -ge 1 ] || cores=1
  printf '%s' "$cores"
}

# Builds one tree quietly; when it fails, ends with the failing steps' errors (ninja's
# FAILED: line and the compiler's messages after the command line), not the log's tail.
build_tree() {  # host|win [TARGET...]
  [ "${TERMSIM_PREBUILT:-0}" = 1 ] && return 0
  local tree=$1 dir log
  shift
  [ "$tree" = win ] && dir=$WIN_BUILD || dir=$HOST_BUILD
  tmp_dir log build "$BUILD"
  if ! cmake --build "$dir" -j "$(build_jobs)" ${1:+--target "$@"} >"$log/out" 2>&1; then
    mv -f "$log/out" "$BUILD/build-$tree.log"
    build_errors "$BUILD/build-$tree.log" >&2
    die "the $tree build failed (the whole output: $BUILD/build-$tree.log)"
  fi
  rm -rf "$log"
}

build_errors() {  # LOG
  awk '
    /^FAILED: / { block = 1; skip = 1; lines = 0; print; next }
    /^\[[0-9]+\/[0-9]+\] / || /^ninja: / { block = 0 }
    block && skip { skip = 0; next }          # the whole command line
    block && lines < 40 { print substr($0, 1, 300); lines++ }
  ' "$1"
}

# TERMSIM_TARGETS (and TERMSIM_HOST_TARGETS) limit a build to the named targets, for
# quick rounds on one piece while the rest of the tree is under way. Reaches no network:
# what is missing is left to ./terminal setup.
cmd_build() {
  # Commands that tests run beside each other on a tree built before them
  # (TERMSIM_PREBUILT=1): several builds at once in one tree would race on its files.
  [ "${TERMSIM_PREBUILT:-0}" = 1 ] && return 0
  local missing
  mapfile -t missing < <(missing_packages)
  [ ${#missing[@]} -eq 0 ] || die "missing packages: ${missing[*]} (./terminal setup installs them)"
  say "building $BUILD ($(build_jobs) jobs)"
  configure host
  # shellcheck disable=SC2086
  build_tree host ${TERMSIM_HOST_TARGETS:-}
  configure win
  # shellcheck disable=SC2086
  build_tree win ${TERMSIM_TARGETS:-}
}
