#!/usr/bin/env bash
# Makes the README's screenshots again: the program under Xvfb with the openbox window
# manager, on a display of its own, with a copy of the program folder so that no settings
# of the build change. Not part of CI. A scale of 2 shows the window as on a screen of twice
# the density (Qt's scale factor), for a look at how the texts fit there.
# Usage: docs/screenshots.sh [build-dir [scale [output-folder]]]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
install_packages xvfb openbox x11-apps x11-utils xdotool netpbm fonts-noto-cjk qt6-translations-l10n

build="${1:-build}"
scale="${2:-1}"
output="$(realpath "${3:-docs}")"
cmake --build "$build" --target kestrune >/dev/null
export QT_SCALE_FACTOR="$scale"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=90
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 $((640 * scale))x$((360 * scale))x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" && break; sleep 0.1; done

cp -r "$build/kestrune" "$work/program"
# Absolute sizes, so that the window shows its longest unit text.
printf '[Window]\nTop=12\nLeft=12\n[Resize]\nValueType=0\n' >"$work/program/brenlow.ini"

wait_for_window() {  # title
  for _ in $(seq 100); do
    xdotool search --name "$1" >/dev/null 2>&1 && { sleep 1; return 0; }
    sleep 0.1
  done
  echo "no window \"$1\" came up" >&2
  return 1
}

# The screen as it shows: root capture with every managed window pasted over it from the
# bottom of the stack up, frame first, then its client (the server's capture of a window
# that covers another one fully comes out black). Cut to the given rectangle, given at
# scale 1.
capture() {  # file x y width height
  xwd -root -silent | xwdtopnm 2>/dev/null >"$work/screen.ppm"
  local client frame x y
  for client in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
    frame=$(xwininfo -tree -id "$client" | awk '/Parent window id/ {print $4}')
    for window in "$frame" "$client"; do
      xwininfo -id "$window" | grep -q IsViewable || continue
      x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
      y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
      xwd -id "$window" -silent | xwdtopnm 2>/dev/null >"$work/window.ppm"
      pnmpaste "$work/window.ppm" "$x" "$y" "$work/screen.ppm" >"$work/pasted.ppm"
      mv "$work/pasted.ppm" "$work/screen.ppm"
    done
  done
  pnmcut $(($2 * scale)) $(($3 * scale)) $(($4 * scale)) $(($5 * scale)) "$work/screen.ppm" | pnmtopng >"$1"
}

# The window, then its settings menu with the hint of the highlighted item.
"$work/program/kestrune" >/dev/null 2>&1 &
program=$!
pids+=($program)
wait_for_window "Velm -Kestrune-"
capture "$output/window.png" 0 0 430 250
xdotool key alt+c
sleep 0.5
for _ in 1 2 3 4 5; do xdotool key Down; sleep 0.1; done
sleep 0.5
capture "$output/settings-menu.png" 0 0 430 280
xdotool key Escape Escape
sleep 0.3
xdotool key alt+f x  # the exit command
wait "$program" || true

# A run long enough to be seen: one example picture enlarged with the widest Lanczos, under
# a name in Japanese with an underscore and descenders.
cat >"$work/run.ini" <<EOF
[Window]
Idle=0
[Resize]
ValueType=0
KeepRatio=1
WidthValue=9000
HeightValue=9000
RatioBase=2
Method=85
[Output]
FilePattern=$work/out/%n_large.png
[Other]
OpenFolder=0
EOF
mkdir -p "$work/out" "$work/pictures"
picture="$work/pictures/花_pq.jpg"
cp examples/flower2.jpg "$picture"
"$work/program/kestrune" "$work/run.ini" "$picture" >/dev/null 2>&1 &
program=$!
pids+=($program)
wait_for_window "処理状況"
sleep 1
capture "$output/progress.png" 0 0 430 250
wait "$program" || true
echo "Made window.png, settings-menu.png and progress.png in $output"
