# shellcheck shell=bash
# The tests: host tools, then the terminal programs under Wine, each test program on a
# test terminal of its own from a pool.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.
#
# Every test program of the terminal takes one terminal of the pool for as long as it runs
# (ctest resource "terminal", RESOURCE_GROUPS in cmake/terminal.cmake): a Wine prefix of
# its own with its own Wine server, so its own registry, files, named objects, font
# substitutes and Wine session (whose one screen size the desktop made last sets). Tests
# therefore run side by side without locks. One Xvfb serves every terminal of the run.

POOL_DIR="$TERMINALS/test-pool"
POOL_BASE="$TERMINALS/test-base"
POOL_SERVERS=()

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

# One Xvfb for the run (session_start, which also serves terminal 0), a persistent Wine
# server for each other terminal, and the programs installed on every one.
pool_start() {  # N
  local n=$1 i pids=()
  session_start "$POOL_DIR/0"
  trap pool_stop EXIT
  trap 'exit 130' INT TERM
  for ((i = 1; i < n; i++)); do
    POOL_SERVERS+=("$POOL_DIR/$i")
    (export WINEPREFIX="$POOL_DIR/$i"; (wineserver -p; wine wineboot) </dev/null >/dev/null 2>&1) &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || true; done
  # The first installation alone: it fetches what every terminal then copies (fonts).
  terminal_install "$POOL_DIR/0"
  pids=()
  for ((i = 1; i < n; i++)); do
    (export WINEPREFIX="$POOL_DIR/$i"; terminal_install "$WINEPREFIX") &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || die "installing on a test terminal failed"; done
  export TERMSIM_POOL="$POOL_DIR"
}

pool_stop() {
  local t
  for t in "${POOL_SERVERS[@]}"; do
    WINEPREFIX="$t" wineserver -k >/dev/null 2>&1 || true
  done
  POOL_SERVERS=()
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
  say "== host tools"
  ctest --test-dir "$HOST_BUILD" --output-on-failure --no-tests=error -j "$(nproc)" "$@" || rc=1
  say "== terminal programs (under Wine, on $n test terminals)"
  pool_ctest "$n" "$@" || rc=1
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
