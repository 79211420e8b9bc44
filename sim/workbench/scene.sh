# shellcheck shell=bash
# What lies in front of the imager.
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# What lies in front of the imager of a terminal (default: the demo terminal, which
# play runs): codes drawn as real barcodes, or a picture searched for codes.
# --file SCENE writes another scene file than the terminal's (a program's TERMSIM_SCENE).
cmd_scene() {  # [--terminal DIR | --file SCENE] VERB ...
  local dir="$TERMINALS/demo" scene=
  case "${1:-}" in
    --terminal|--file)
      [ $# -ge 2 ] || die "scene: $1 needs a value"
      if [ "$1" = --terminal ]; then dir=$(realpath -m "$2"); else scene=$(realpath -m "$2"); fi
      shift 2 ;;
  esac
  local verb=${1:-show}
  [ $# -gt 0 ] && shift
  local tool="$HOST_BUILD/bin/scenetool" picture
  if [ -z "$scene" ]; then
    [ -d "$dir/drive_c" ] || die "scene: no terminal at $dir (./terminal play or create makes one)"
    scene="$dir/drive_c/Simulator/scene.txt"
  fi
  picture="${scene%.*}-picture.pgm"
  if [ ! -x "$tool" ]; then
    cmd_setup
    configure host
    cmake --build "$HOST_BUILD" --target scenetool >/dev/null
  fi
  mkdir -p "$(dirname "$scene")"
  case "$verb" in
    show)
      if [ -f "$scene" ]; then cat "$scene"; else echo "(nothing in front of the imager)"; fi ;;
    list)
      local f
      for f in "$ROOT"/sim/scenes/*.scene; do
        printf '  %-8s %s\n' "$(basename "$f" .scene)" "$(sed -n '1s/^# *//p' "$f")"
      done ;;
    clear)
      rm -f "$scene" "$picture"
      echo "nothing in front of the imager" ;;
    set|add)
      [ $# -ge 2 ] && [ $(($# % 2)) -eq 0 ] || die "scene $verb: SYMBOLOGY DATA [SYMBOLOGY DATA ...]"
      local text= name data
      [ "$verb" = add ] && [ -f "$scene" ] && text=$(grep -v -i -e '^picture' "$scene"; echo x) && text=${text%x}
      while [ $# -gt 0 ]; do
        name=$1 data=$2
        shift 2
        data=${data//\\/\\\\}; data=${data//$'\t'/\\t}; data=${data//$'\n'/\\n}; data=${data//$'\r'/\\r}
        text+="$name"$'\t'"$data"$'\n'
      done
      scene_write "$scene" "$picture" "$text" ;;
    load)
      [ $# -eq 1 ] || die "scene load: NAME (./terminal scene list) or FILE"
      local file=$1
      [ -f "$file" ] || file="$ROOT/sim/scenes/$1.scene"
      [ -f "$file" ] || die "scene load: no scene $1 (./terminal scene list)"
      local pic
      pic=$(sed -n 's/^picture\t//Ip' "$file" | head -n1)
      if [ -n "$pic" ]; then
        case "$pic" in /*) ;; *) pic="$(dirname "$file")/$pic" ;; esac
        scene_picture "$scene" "$picture" "$pic"
      else
        scene_write "$scene" "$picture" "$(cat "$file"; echo)"
      fi ;;
    picture)
      [ $# -eq 1 ] || die "scene picture: FILE (PNG, BMP, JPEG, PGM)"
      scene_picture "$scene" "$picture" "$1" ;;
    *) die "scene: show, list, clear, set SYMBOLOGY DATA ..., add SYMBOLOGY DATA ..., load NAME, picture FILE" ;;
  esac
}

# Writes a scene of codes: the codes drawn by the encoder into the picture, then the
# scene file (its codes and the picture) in one move, so that the imager never reads half.
scene_write() {  # SCENE PICTURE TEXT
  local scene=$1 picture=$2 text=$3
  printf '%s' "$text" >"$scene.new"
  if ! "$HOST_BUILD/bin/scenetool" draw-scene "$picture" "$scene.new"; then
    rm -f "$scene.new"
    die "scene: the codes can't be drawn; the scene is as it was"
  fi
  printf 'picture\t%s\n' "$(basename "$picture")" >>"$scene.new"
  mv -f "$scene.new" "$scene"
  grep -v -i -e '^picture' -e '^#' "$scene" | grep . | sed 's/^/  in front of the imager: /' || true
}

# A picture in front of the imager: made grey, searched for codes by the decoder; the
# codes found are the scene's codes.
scene_picture() {  # SCENE PICTURE FILE
  local scene=$1 picture=$2 file=$3 codes
  [ -f "$file" ] || die "scene picture: no file $file"
  convert "$file" -colorspace Gray -depth 8 "pgm:$picture.new" 2>/dev/null ||
    die "scene picture: $file is no picture ImageMagick can read"
  codes=$("$HOST_BUILD/bin/scenetool" read "$picture.new") || { rm -f "$picture.new"; die "scene picture: $file can't be searched"; }
  mv -f "$picture.new" "$picture"
  { printf '# %s\n' "$(basename "$file")"; [ -n "$codes" ] && printf '%s\n' "$codes"
    printf 'picture\t%s\n' "$(basename "$picture")"; } >"$scene.new"
  mv -f "$scene.new" "$scene"
  if [ -n "$codes" ]; then
    printf '%s\n' "$codes" | sed 's/^/  found: /'
  else
    echo "  no code found in $file: the imager sees the picture and reads nothing"
  fi
}
