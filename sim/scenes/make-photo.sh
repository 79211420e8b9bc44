#!/usr/bin/env bash
# Makes photo.jpg again: an EAN-13 label drawn by scenetool, turned and laid on a cloudy
# grey ground with some blur and sensor noise, as a photograph of a label would be.
#   sim/scenes/make-photo.sh <host build>/bin/scenetool
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" draw "$work/code.pgm" EAN13 4006381333931
convert "$work/code.pgm" -crop 480x360+80+60 +repage -trim +repage -bordercolor white -border 20 "$work/label.png"
convert -seed 7 -size 640x480 plasma:grey60-grey20 -blur 0x6 -colorspace Gray \
  \( "$work/label.png" -resize 70% -background none -rotate 9 \) -geometry +170+120 -composite \
  -attenuate 0.4 +noise Gaussian -blur 0x0.6 -colorspace Gray -quality 85 "$here/photo.jpg"
