#!/usr/bin/env bash
# Processor time (user + system) of one whole command-line run of the program that reduces
# every photograph to 1600 pixels on the long side (area average in linear light) and writes
# JPEG quality 80 (longside1600.ini), beside `djpeg | cjpeg -quality 80` on the same files
# one after another. The two alternate for ROUNDS rounds after one warm-up each; prints the
# medians, the ratio of every round's pair and their median, and the load average.
# Usage: bench/cputime.sh [ROUNDS] [PHOTO_FOLDER]
#   program: ${KESTRUNE_CMD:-build/kestrune/kestrune} (./test.sh build makes it);
#   photographs: those of bench/photos.sh unless a folder of .jpg files is given.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
rounds="${1:-5}"
photos="${2:-$("$here/photos.sh")}"
program="${KESTRUNE_CMD:-$root/build/kestrune/kestrune}"
[ -x "$program" ] || { echo "cputime.sh: $program is missing; run ./test.sh build first" >&2; exit 1; }
if ! [ -x /usr/bin/djpeg ] || ! [ -x /usr/bin/time ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends libjpeg-turbo-progs time >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files=("$photos"/*.jpg)

# Seconds of processor time of a command and every process it waited for.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}
ours() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work" && cpu "$program" "$here/longside1600.ini" "${files[@]}")
}
floor() { cpu bash -c 'for f; do /usr/bin/djpeg "$f" | /usr/bin/cjpeg -quality 80 >/dev/null; done' _ "${files[@]}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "${#files[@]} photographs from $photos, $(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours >/dev/null
floor >/dev/null
: >"$work/rounds"
for ((i = 1; i <= rounds; i++)); do
  a=$(ours)
  b=$(floor)
  echo "$a $b" >>"$work/rounds"
  printf 'round %d: program %s s, djpeg | cjpeg %s s\n' "$i" "$a" "$b"
done
a=$(cut -d' ' -f1 "$work/rounds" | median)
b=$(cut -d' ' -f2 "$work/rounds" | median)
r=$(awk '{ print $1 / $2 }' "$work/rounds" | median)
printf 'median: program %s s, djpeg | cjpeg %s s; program / floor %.3f (median of rounds %.3f)\n' \
  "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$r"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
