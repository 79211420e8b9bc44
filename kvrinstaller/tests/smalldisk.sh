#!/usr/bin/env bash
# A small disk for the test terminal: a size-limited tmpfs inside the terminal's prefix,
# reached from Windows through a drive letter of its own. Tests that need a disk that
# really fills up use it; ctest mounts it before them and removes it after them.
#
#   smalldisk.sh mount LETTER SIZE     e.g. mount s 16k
#   smalldisk.sh unmount LETTER
#
# Needs root (mount) and WINEPREFIX (./terminal sets it for ctest).
set -eu
action=${1:?mount or unmount} letter=${2:?drive letter}
prefix=${WINEPREFIX:?"no terminal: run through ./terminal (test or ctest)"}
mnt="$prefix/smalldisk-$letter"
link="$prefix/dosdevices/$letter:"

unmount() {
  rm -f "$link"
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
    ln -s "$mnt" "$link"
    ;;
  unmount)
    unmount
    ;;
  *)
    echo "smalldisk: unknown action $action" >&2
    exit 2
    ;;
esac
