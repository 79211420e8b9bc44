# shellcheck shell=bash
# The page's camera, measured (docs/simulator.md, "The camera").
# Sourced by ./terminal; ROOT, BUILD, WIN_BUILD, HOST_BUILD and TERMINALS are set there.

# The camera's way to the imager on the host: frames at the camera's rate through the web
# front into scenetool's frames, the time from a new code in a frame to the scene holding
# it, the host's CPU and memory over the run (SECONDS, default 60; 600 for ten minutes).
cmd_bench_camera() {  # [SECONDS] [FPS]
  local seconds=${1:-60} fps=${2:-15} tool="$HOST_BUILD/bin/scenetool"
  [[ "$seconds" =~ ^[1-9][0-9]*$ ]] || die "bench-camera: not a number of seconds: $seconds"
  [[ "$fps" =~ ^[1-9][0-9]?$ ]] && [ "$fps" -le 30 ] || die "bench-camera: frames a second are 1 to 30, not $fps"
  configure host
  build_tree host scenetool
  echo "bench-camera: ${seconds} s of 640 x 480 frames at $fps a second"
  /usr/bin/python3 "$ROOT/sim/play/camera_bench.py" --scenetool "$tool" --seconds "$seconds" --fps "$fps"
}
