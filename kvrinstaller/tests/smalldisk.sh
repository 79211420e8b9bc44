#!/usr/bin/env bash
# A small disk for the test terminals: a size-limited tmpfs, reached from Windows through
# a drive letter of its own on every terminal of the pool (TERMSIM_POOL; else on the one
# terminal WINEPREFIX), as the test that uses it may get any of them. Tests that need a
# disk that really fills up use it; ctest mounts it before them and removes it after them.
#
#   smalldisk.sh mount LETTER SIZE     e.g. mount s 16k
#   smalldisk.sh unmount LETTER
#
# Needs root (mount) and WINEPREFIX (./terminal sets it for ctest).
set -eu
action=${1:?mount or unmount} letter=${2:?drive letter}
if [ -n "${TERMSIM_POOL:-}" ]; then
  mnt="$TERMSIM_POOL/smalldisk-$letter"
  terminals=("$TERMSIM_POOL"/*/drive_c)
  terminals=("${terminals[@]%/drive_c}")
else
  prefix=${WINEPREFIX:?"no terminal: run through ./terminal (test or ctest)"}
  mnt="$prefix/smalldisk-$letter"
  terminals=("$prefix")
fi

unmount() {
  local t
  for t in "${terminals[@]}"; do rm -f "$t/dosdevices/$letter:"; done
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if [ -d "$mnt" ]; then rmdir "$mnt"; fi
}

case "$action" in
  mount)
    size=${3:?size}
    unmount   # what an interrupted run may have left
    mkdir -p "$mnt"
    if ! mount -t tmpfs -o "size=$size,mode=0777" termsim-smalldisk "$mnt"; then
      rmdir "$mnt"
      echo "smalldisk: cannot mount a tmpfs at $mnt (this needs root)" >&2
      exit 1
    fi
    for t in "${terminals[@]}"; do ln -s "$mnt" "$t/dosdevices/$letter:"; done
    ;;
  unmount)
    unmount
    ;;
  *)
    echo "smalldisk: unknown action $action" >&2
    exit 2
    ;;
esac
