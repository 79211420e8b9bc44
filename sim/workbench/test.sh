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
# system can). Runs under the base's lock while no Wine server serves them; the run then
# holds terminal 0's lock, which stands for the whole pool.
pool_create() {  # N
  local n=$1 i pids=() made=() part version
  # The copies share Wine's own system folder with the base (pool_copy): a new Wine
  # would rewrite it under every copy at once, so the pool is made anew for it.
  version=$(wine --version 2>/dev/null)
  if [ -f "$POOL_DIR/.wine-version" ] && [ "$(cat "$POOL_DIR/.wine-version")" != "$version" ]; then
    say "Wine is now $version: the test terminals are made again"
    rm -rf "${POOL_DIR:?}" "${POOL_BASE:?}"
  fi
  terminal_create "$POOL_BASE"
  mkdir -p "$POOL_DIR"
  for ((i = 0; i < n; i++)); do
    [ -f "$POOL_DIR/$i/.terminal-created" ] && continue
    terminal_check "$POOL_DIR/$i"
    rm -rf "${POOL_DIR:?}/$i"
    tmp_dir part "pool-$i" "$POOL_DIR"
    rmdir "$part"
    pool_copy "$POOL_BASE" "$part" &
    pids+=($!)
    made+=("$i:$part")
  done
  [ ${#made[@]} -gt 0 ] && say "creating test terminals ${#made[@]} in $POOL_DIR"
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || die "could not copy $POOL_BASE into $POOL_DIR"
    mv "${made[$i]#*:}" "$POOL_DIR/${made[$i]%%:*}"
  done
  printf '%s\n' "$version" >"$POOL_DIR/.wine-version"
  terminal_unlock
}

# A copy of the base terminal whose Wine system folder (about 630 of its 700 MB, which
# nothing of ours writes to) is hard links to the base's; the rest is its own.
WINE_SYSTEM_DIR=drive_c/windows/system32
pool_copy() {  # BASE DEST
  mkdir -p "$2"
  tar -C "$1" --exclude="./$WINE_SYSTEM_DIR" -cf - . | tar -C "$2" -xf - &&
    cp -al "$1/$WINE_SYSTEM_DIR" "$2/$WINE_SYSTEM_DIR"
}

# The session on terminal 0 (its X server and Wine server, the pool's lock), and for each
# further terminal an X server of its own (DIR/.display names it for sim/wine-exec) and a
# persistent Wine server; then the programs installed on every one.
pool_start() {  # N
  local n=$1 i pids=() xpids=()
  session_start "$POOL_DIR/0"
  printf '%s\n' "$DISPLAY" >"$POOL_DIR/0/.display"
  for ((i = 1; i < n; i++)); do
    xvfb_launch "$SESSION_TMP/display.$i"
    xpids[i]=$HOST_PID
  done
  for ((i = 1; i < n; i++)); do
    xvfb_ready "${xpids[i]}" "$SESSION_TMP/display.$i"
    printf '%s\n' "$XVFB_DISPLAY" >"$POOL_DIR/$i/.display"
    SESSION_PREFIXES+=("$POOL_DIR/$i")
  done
  for ((i = 1; i < n; i++)); do
    (export WINEPREFIX="$POOL_DIR/$i" DISPLAY; DISPLAY=$(cat "$WINEPREFIX/.display")
     (wineserver -p; wine wineboot) </dev/null >/dev/null 2>&1
     terminal_install "$WINEPREFIX") &
    pids+=($!)
  done
  terminal_install "$POOL_DIR/0"
  for i in ${pids[@]+"${pids[@]}"}; do wait "$i" || die "installing on a test terminal failed"; done
  export TERMSIM_POOL="$POOL_DIR"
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
  # In the background so that a Ctrl+C reaches the clean-up at once: ctest itself
  # sees the signal only once its running tests have ended.
  host_start ctest ctest --test-dir "$WIN_BUILD" --output-on-failure --no-tests=error \
    --resource-spec-file "$spec" -j "$n" "$@"
  host_wait "$HOST_PID"
}

cmd_test() {
  cmd_build
  local n rc=0
  n=$(pool_size)
  pool_create "$n"
  pool_start "$n"
  # The tree is built: the ./terminal commands that tests run build nothing.
  export TERMSIM_PREBUILT=1
  # The host tools' tests run beside the terminal's, their report after them. A selection
  # may name terminal tests only; with none, every host test must be there.
  local none=error hostlog="$BUILD/host-tests.log" host
  [ $# -gt 0 ] && none=ignore
  host_start host-tests ctest --test-dir "$HOST_BUILD" --output-on-failure --no-tests=$none -j "$(nproc)" "$@" \
    >"$hostlog" 2>&1
  host=$HOST_PID
  say "== terminal programs (under Wine, on $n test terminals)"
  pool_ctest "$n" "$@" || rc=1
  host_wait "$host" || rc=1
  say "== host tools"
  cat "$hostlog"
  session_stop
  return $rc
}

cmd_ctest() {  # ctest arguments, for the terminal programs only
  cmd_build
  local n rc=0
  n=$(pool_size)
  pool_create "$n"
  pool_start "$n"
  export TERMSIM_PREBUILT=1   # as in cmd_test
  pool_ctest "$n" "$@" || rc=$?
  session_stop
  return $rc
}
