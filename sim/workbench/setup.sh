# shellcheck shell=bash
# Set-up (the Debian packages a fresh machine lacks) and the build.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

PACKAGES=(
  wine wine64 g++-mingw-w64-x86-64-posix
  cmake ninja-build g++ googletest libasio-dev
  xvfb xauth x11-utils imagemagick fonts-dejavu-core
  libx11-dev libxcomposite-dev
  fonts-dejavu-extra fonts-ipafont-gothic
  zint libzint-dev libzxing-dev
  x11vnc novnc websockify chromium
)

cmd_setup() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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

# TERMSIM_TARGETS (and TERMSIM_HOST_TARGETS) limit a build to the named targets, for
# quick rounds on one piece while the rest of the tree is under way.
cmd_build() {
  cmd_setup
  configure host
  # shellcheck disable=SC2086
  cmake --build "$HOST_BUILD" ${TERMSIM_HOST_TARGETS:+--target $TERMSIM_HOST_TARGETS}
  configure win
  # shellcheck disable=SC2086
  cmake --build "$WIN_BUILD" ${TERMSIM_TARGETS:+--target $TERMSIM_TARGETS}
}
