# shellcheck shell=bash
# The tests: the terminal programs under Wine, each test program on a test terminal of its
# own from a pool, and beside them the host tools'.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.
#
# Every test program of the terminal takes one terminal of the pool for as long as it runs
# (ctest resource "terminal", RESOURCE_GROUPS in cmake/terminal.cmake): a Wine prefix of
# its own with its own Wine server, so its own registry, files, named objects, font
# substitutes and Wine session (whose one screen size the desktop made last sets), and an
# X server of its own (no terminal's desktops lie over another's, take its keyboard focus
# or its key grabs). Tests therefore run side by side without locks.

POOL_DIR="$TERMINALS/test-pool"
POOL_BASE="$TERMINALS/test-base"
POOL_SERVERS=()
POOL_PIDS=()

# How many test terminals: TERMSIM_POOL_SIZE, else one per core, as far as memory holds
# (a terminal with its Wine server, services and a test program takes up to about 400 MB;
# a quarter of what is free is kept free).
pool_size() {
  local n=${TERMSIM_POOL_SIZE:-} avail
  if [ -z "$n" ]; then
    n=$(nproc)
    avail=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
    [ $((avail * 3 / 4 / 400)) -lt "$n" ] && n=$((avail * 3 / 4 / 400))
  fi
  [ "$n" -ge 1 ] 2>/dev/null || n=1
  printf '%s\n' "$n"
}

# Makes the pool's terminals 0..N-1 that are missing: one prefix made by wineboot (about
# 11 s), copied for the others, in parallel (a copy shares its blocks where the file
# system can). Runs while no Wine server serves them.
pool_create() {  # N
  local n=$1 i pids=() made=()
  terminal_create "$POOL_BASE"
  mkdir -p "$POOL_DIR"
  for ((i = 0; i < n; i++)); do
    [ -f "$POOL_DIR/$i/.terminal-created" ] && continue
    rm -rf "${POOL_DIR:?}/$i" "$POOL_DIR/$i.part"
    cp -a --reflink=auto "$POOL_BASE" "$POOL_DIR/$i.part" &
    pids+=($!)
    made+=("$i")
  done
  [ ${#made[@]} -gt 0 ] && say "creating test terminals ${made[*]} in $POOL_DIR"
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || die "could not copy $POOL_BASE to $POOL_DIR/${made[$i]}"
    mv "$POOL_DIR/${made[$i]}.part" "$POOL_DIR/${made[$i]}"
  done
}

# X servers of their own for terminals 1..N-1 (terminal 0 has session_start's), each with
# screenkeep as session_start starts it, so that a screenshot of any desktop is whole.
# DIR/.display names a terminal's display for sim/wine-exec.
pool_displays() {  # N
  local n=$1 i j pid fdfiles=() out
  for ((i = 1; i < n; i++)); do
    fdfiles[i]=$(mktemp)
    Xvfb -displayfd 9 -screen 0 "${TERMSIM_XVFB_SCREEN:-1280x1024}x24" -nolisten tcp 9>"${fdfiles[i]}" </dev/null >/dev/null 2>&1 &
    POOL_PIDS+=($!)
  done
  for ((i = 1; i < n; i++)); do
    pid=${POOL_PIDS[$((i - 1))]}
    for j in $(seq 200); do
      [ -s "${fdfiles[i]}" ] && break
      kill -0 "$pid" 2>/dev/null || die "Xvfb did not start"
      sleep 0.05
    done
    [ -s "${fdfiles[i]}" ] || die "Xvfb gave no display"
    printf ':%s\n' "$(head -n1 "${fdfiles[i]}")" >"$POOL_DIR/$i/.display"
    rm -f "${fdfiles[i]}"
  done
  for ((i = 1; i < n; i++)); do
    out=$(mktemp)
    DISPLAY=$(cat "$POOL_DIR/$i/.display") "$HOST_BUILD/bin/screenkeep" </dev/null >"$out" 2>&1 &
    pid=$!
    POOL_PIDS+=("$pid")
    for j in $(seq 200); do
      grep -q ready "$out" && break
      kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; rm -f "$out"; die "screenkeep did not start"; }
      sleep 0.05
    done
    rm -f "$out"
  done
}

# The X servers (session_start's for terminal 0), a persistent Wine server for each
# terminal, and the programs installed on every one.
pool_start() {  # N
  local n=$1 i pids=()
  session_start "$POOL_DIR/0"
  trap pool_stop EXIT
  trap 'exit 130' INT TERM
  printf '%s\n' "$DISPLAY" >"$POOL_DIR/0/.display"
  pool_displays "$n"
  for ((i = 1; i < n; i++)); do
    POOL_SERVERS+=("$POOL_DIR/$i")
    (export WINEPREFIX="$POOL_DIR/$i" DISPLAY; DISPLAY=$(cat "$WINEPREFIX/.display")
     (wineserver -p; wine wineboot) </dev/null >/dev/null 2>&1) &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || true; done
  # The first installation alone: it fetches what every terminal then copies (fonts).
  terminal_install "$POOL_DIR/0"
  pids=()
  for ((i = 1; i < n; i++)); do
    (export WINEPREFIX="$POOL_DIR/$i" DISPLAY; DISPLAY=$(cat "$WINEPREFIX/.display")
     terminal_install "$WINEPREFIX") &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || die "installing on a test terminal failed"; done
  export TERMSIM_POOL="$POOL_DIR"
}

pool_stop() {
  local t p
  for t in "${POOL_SERVERS[@]}"; do
    WINEPREFIX="$t" wineserver -k >/dev/null 2>&1 || true
  done
  POOL_SERVERS=()
  for p in "${POOL_PIDS[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  POOL_PIDS=()
  session_stop
}

# ctest's resource spec: the pool's terminals, one test at a time on each.
pool_spec() {  # N FILE
  local n=$1 i sep=
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"terminal": ['
    for ((i = 0; i < n; i++)); do
      printf '%s{"id": "%d", "slots": 1}' "$sep" "$i"
      sep=', '
    done
    printf ']}]}\n'
  } >"$2"
}

# ctest on the terminal programs with the pool: -j as many as there are terminals (a
# later -j among the arguments wins). A selection that matches no test is an error.
pool_ctest() {  # N [CTEST ARGS]
  local n=$1 spec="$POOL_DIR/resources.json"
  shift
  pool_spec "$n" "$spec"
  ctest --test-dir "$WIN_BUILD" --output-on-failure --no-tests=error \
    --resource-spec-file "$spec" -j "$n" "$@"
}

cmd_test() {
  cmd_build
  local n rc=0
  n=$(pool_size)
  pool_create "$n"
  pool_start "$n"
  # The host tools' tests run beside the terminal's, their report after them. A selection
  # may name terminal tests only; with none, every host test must be there.
  local none=error hostlog="$BUILD/host-tests.log" host
  [ $# -gt 0 ] && none=ignore
  ctest --test-dir "$HOST_BUILD" --output-on-failure --no-tests=$none -j "$(nproc)" "$@" >"$hostlog" 2>&1 &
  host=$!
  POOL_PIDS+=("$host")
  say "== terminal programs (under Wine, on $n test terminals)"
  pool_ctest "$n" "$@" || rc=1
  wait "$host" || rc=1
  say "== host tools"
  cat "$hostlog"
  pool_stop
  return $rc
}

cmd_ctest() {  # ctest arguments, for the terminal programs only
  cmd_build
  local n rc=0
  n=$(pool_size)
  pool_create "$n"
  pool_start "$n"
  pool_ctest "$n" "$@" || rc=$?
  pool_stop
  return $rc
}
