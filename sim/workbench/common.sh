# shellcheck shell=bash
# What every command shares: messages, host processes and temporary folders under one
# clean-up, waiting for a condition, and the terminal's lock.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

say() { printf '%s\n' "$*" >&2; }
die() { say "terminal: $*"; exit 1; }

# ---- Host processes and temporary folders ------------------------------------------
# Every process a command starts on the host goes through host_start and every
# temporary folder through tmp_dir, so that the one EXIT trap (cleanup, set by
# ./terminal) ends and removes them whatever moment the command stops at.

HOST_PIDS=()
HOST_NAMES=()
HOST_PID=
TMP_DIRS=()

# The clean-up's lists live in the command's own shell: a subshell's additions are lost.
in_main_shell() {  # WHAT
  [ "$BASHPID" = "$$" ] || die "$1 called in a subshell (its clean-up would be lost)"
}

# Starts CMD in the background as NAME; its pid is then in HOST_PID. Redirections given
# to the call apply to CMD. Standard input is /dev/null.
host_start() {  # NAME CMD...
  in_main_shell host_start
  local name=$1
  shift
  "$@" </dev/null &
  HOST_PID=$!
  HOST_PIDS+=("$HOST_PID")
  HOST_NAMES+=("$name")
}

# True while PID runs (a zombie has ended: it only waits for us to reap it).
host_alive() {  # PID
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Ends a host process within about 2.5 s: SIGTERM, a short grace, then SIGKILL, and
# reaps it (x11vnc, for one, may sit out a SIGTERM).
host_stop() {  # PID
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || true
  for i in {1..50}; do
    host_alive "$pid" || break
    sleep 0.05
  done
  if host_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
  host_forget "$pid"
}

# Waits for a host process to end by itself; its exit status is ours.
host_wait() {  # PID
  local rc=0
  wait "$1" || rc=$?
  host_forget "$1"
  return $rc
}

# Takes an ended (and reaped) process off the clean-up's list.
host_forget() {  # PID
  local pid=$1 i keep_pids=() keep_names=()
  for i in "${!HOST_PIDS[@]}"; do
    [ "${HOST_PIDS[$i]}" = "$pid" ] && continue
    keep_pids+=("${HOST_PIDS[$i]}")
    keep_names+=("${HOST_NAMES[$i]}")
  done
  HOST_PIDS=(${keep_pids[@]+"${keep_pids[@]}"})
  HOST_NAMES=(${keep_names[@]+"${keep_names[@]}"})
}

# Stops the host processes, the newest first; names in $@ are left running.
host_stop_all() {  # [NAME TO KEEP...]
  local i keep
  for ((i = ${#HOST_PIDS[@]} - 1; i >= 0; i--)); do
    for keep in "$@"; do [ "${HOST_NAMES[$i]}" = "$keep" ] && continue 2; done
    host_stop "${HOST_PIDS[$i]}"
  done
}

# A new folder only this user can open, removed at the end; its path goes into VAR.
# Registered before it exists, so that no moment leaves it behind.
tmp_dir() {  # VAR WHAT [PARENT]
  in_main_shell tmp_dir
  local parent=${3:-${TMPDIR:-/tmp}} d
  mkdir -p "$parent"
  while :; do
    d="$parent/termsim-$2.$$.$RANDOM$RANDOM"
    TMP_DIRS+=("$d")
    mkdir -m 700 "$d" 2>/dev/null && break
  done
  printf -v "$1" '%s' "$d"
}

# The EXIT trap: the session (Wine server, X server, note, lock), every host process,
# every temporary folder. Further signals wait: every step is bounded.
cleanup() {
  trap '' INT TERM HUP
  session_stop
  host_stop_all
  local d
  for d in ${TMP_DIRS[@]+"${TMP_DIRS[@]}"}; do rm -rf "$d"; done
  TMP_DIRS=()
}

# ---- Waiting ----------------------------------------------------------------------

# Polls CMD until it succeeds. Fails with a message after TIMEOUT_S seconds, or as soon
# as the watched process PID has ended.
wait_until() {  # [--pid PID] TIMEOUT_S DESC CMD...
  local pid=
  if [ "$1" = --pid ]; then pid=$2; shift 2; fi
  local timeout=$1 desc=$2 end
  shift 2
  end=$((${EPOCHREALTIME/./} + timeout * 1000000))
  until "$@"; do
    if [ -n "$pid" ] && ! host_alive "$pid"; then
      say "terminal: $desc: its process ($pid) ended first"
      return 1
    fi
    if [ "${EPOCHREALTIME/./}" -ge "$end" ]; then
      say "terminal: $desc: not there after $timeout s"
      return 1
    fi
    sleep 0.05
  done
}
file_ready() { [ -s "$1" ]; }
socket_ready() { [ -S "$1" ]; }

# ---- The terminal's lock ------------------------------------------------------------
# A command that runs a session on a terminal holds the terminal's lock (flock on
# DIR/.terminal-lock) until it ends: stopping a session ends the terminal's Wine server
# and with it every program on it, so a second command waits a few seconds and then
# refuses, naming the holder. The lock file records the holder's pid and command line.

COMMAND_LINE="./terminal"
LOCK_FD=
LOCK_DIR=

# A folder that is a terminal (or one we began to make), empty, or not there yet; anything
# else is refused before a thing in it changes.
terminal_check() {  # DIR
  local dir=$1
  [ -e "$dir" ] || return 0
  [ -d "$dir" ] || die "$dir is not a folder, so not a terminal"
  [ -f "$dir/.terminal-created" ] || [ -f "$dir/.terminal-creating" ] && return 0
  [ -z "$(ls -A "$dir")" ] ||
    die "$dir is not a terminal and not empty; nothing in it was changed (give a new or an empty folder)"
}

terminal_lock() {  # DIR
  local dir=$1 file holder
  [ "$LOCK_DIR" = "$dir" ] && return 0
  [ -z "$LOCK_DIR" ] || die "one terminal per command ($LOCK_DIR, then $dir)"
  terminal_check "$dir"
  mkdir -p "$dir"
  # Claims a new folder as ours before anything else goes into it.
  [ -f "$dir/.terminal-created" ] || touch "$dir/.terminal-creating"
  file="$dir/.terminal-lock"
  exec {LOCK_FD}<>"$file"
  if ! flock -w "${TERMSIM_LOCK_WAIT:-5}" "$LOCK_FD"; then
    holder="pid $(sed -n 's/^pid=//p' "$file"): $(sed -n 's/^command=//p' "$file")"
    exec {LOCK_FD}>&-
    LOCK_FD=
    die "the terminal $dir is in use by $holder (waited ${TERMSIM_LOCK_WAIT:-5} s)"
  fi
  printf 'pid=%s\ncommand=%s\n' "$$" "$COMMAND_LINE" >"$file"
  LOCK_DIR=$dir
}

terminal_unlock() {
  [ -n "$LOCK_FD" ] || return 0
  : >"$LOCK_DIR/.terminal-lock"
  exec {LOCK_FD}>&-
  LOCK_FD=
  LOCK_DIR=
}
