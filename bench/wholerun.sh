#!/usr/bin/env bash
# Whole-run benchmark: every benchmark photograph reduced to 1600 pixels on the long side
# (area average in linear light) and written as JPEG quality 80 by one batch run without a
# window, beside ImageMagick, libvips and the floor of decoding the same files one after
# another with libjpeg-turbo's djpeg. Wall time, peak memory (the largest single process) and
# page faults of every command, medians of RUNS counted runs after one warm-up, then the ratios.
# PAGES says how the batch run gets its memory: "huge" as the kernel gives it (transparent
# huge pages where the system has them on), "nohuge" with huge pages refused to its process
# (the nohugepages launcher), "both" the two, one after the other.
# Usage: bench/wholerun.sh [RUNS] [PAGES]   (build folder: ${KESTRUNE_BENCH_BUILD:-build-bench})
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs="${1:-5}"
pages="${2:-huge}"
case "$pages" in huge | nohuge | both) ;; *) echo "wholerun.sh: PAGES is huge, nohuge or both" >&2; exit 2 ;; esac
build="${KESTRUNE_BENCH_BUILD:-$root/build-bench}"

photos="$("$here/photos.sh")"

# The other programs, from Debian's packages.
missing=()
[ -x /usr/bin/convert-im6.q16 ] || missing+=(imagemagick)
[ -x /usr/bin/vips ] || missing+=(libvips-tools)
[ -x /usr/bin/djpeg ] || missing+=(libjpeg-turbo-progs)
[ -x /usr/bin/time ] || missing+=(time)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    { $sudo apt-get update -qq >/dev/null && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target WholeRunBenchmark nohugepages >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/ours" "$out/magick" "$out/vips"

ours=("$build/bench/WholeRunBenchmark" "$photos" "$out/ours")
ours_nohuge=("$build/bench/nohugepages" "${ours[@]}")
magick=(bash -c 'for f in "$1"/*.jpg; do
  /usr/bin/convert-im6.q16 "$f" -colorspace RGB -filter Box -resize 1600x1600 -colorspace sRGB -quality 80 "$2/${f##*/}"
done' _ "$photos" "$out/magick")
# The scale of each file, worked out before anything is timed.
while IFS= read -r f; do
  w=$(/usr/bin/vipsheader -f width "$f"); h=$(/usr/bin/vipsheader -f height "$f")
  awk -v w="$w" -v h="$h" -v f="$f" 'BEGIN { printf "%.9f %s\n", 1600 / (w > h ? w : h), f }'
done < <(ls "$photos"/*.jpg) >"$out/scales" 2>/dev/null
export VIPS_WARNING=0
vips=(bash -c 'while read -r scale f; do /usr/bin/vips resize "$f" "$2/${f##*/}[Q=80]" "$scale"; done <"$1"' \
  _ "$out/scales" "$out/vips")
floor=(bash -c 'for f in "$1"/*.jpg; do /usr/bin/djpeg "$f" >/dev/null; done' _ "$photos")

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints "median-seconds median-peak-kilobytes median-page-faults" of one command.
measure() {
  local times="$out/times" i
  : >"$times"
  for ((i = 0; i <= runs; i++)); do
    /usr/bin/time -f "%e %M %R" -o "$out/one" "$@" >/dev/null
    [ "$i" -eq 0 ] || tail -n 1 "$out/one" >>"$times"
  done
  echo "$(cut -d' ' -f1 "$times" | median) $(cut -d' ' -f2 "$times" | median) $(cut -d' ' -f3 "$times" | median)"
}

# The largest decoded input: width x height x 4 bytes.
largest=0
while read -r scale f; do
  px=$(( $(/usr/bin/vipsheader -f width "$f") * $(/usr/bin/vipsheader -f height "$f") ))
  [ "$px" -gt "$largest" ] && largest=$px
done <"$out/scales"

count=$(ls "$photos"/*.jpg | wc -l)
echo "$count photographs, $(nproc) processors, $runs runs each after one warm-up; medians"
echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo none)"
report() { # name seconds kilobytes faults
  printf '%-18s %8s s %6d MB %8d page faults\n' "$1" "$2" $(($3 / 1024)) "$4"
}
ratios() { # name seconds kilobytes
  awk -v n="$1" -v o="$2" -v im="$t_magick" -v v="$t_vips" -v f="$t_floor" -v m="$3" -v px="$largest" 'BEGIN {
    printf "%s:\n", n
    printf "  imagemagick / kestrune  %.2f  (target at least 4)\n", im / o
    printf "  vips / kestrune         %.2f  (target at least 1.8)\n", v / o
    printf "  kestrune / djpeg floor  %.2f  (target at most 1.4)\n", o / f
    printf "  peak memory %d MB, limit %d MB (3 largest pictures + 64 MB)\n", m / 1024, (3 * px * 4) / 1048576 + 64
  }'
}
[ "$pages" = nohuge ] || read -r t_ours m_ours f_ours < <(measure "${ours[@]}")
[ "$pages" = huge ] || read -r t_nohuge m_nohuge f_nohuge < <(measure "${ours_nohuge[@]}")
read -r t_magick m_magick f_magick < <(measure "${magick[@]}")
read -r t_vips m_vips f_vips < <(measure "${vips[@]}")
read -r t_floor m_floor f_floor < <(measure "${floor[@]}")
[ "$pages" = nohuge ] || report kestrune "$t_ours" "$m_ours" "$f_ours"
[ "$pages" = huge ] || report "kestrune, no huge" "$t_nohuge" "$m_nohuge" "$f_nohuge"
report imagemagick "$t_magick" "$m_magick" "$f_magick"
report vips "$t_vips" "$m_vips" "$f_vips"
report djpeg-floor "$t_floor" "$m_floor" "$f_floor"
[ "$pages" = nohuge ] || ratios kestrune "$t_ours" "$m_ours"
[ "$pages" = huge ] || ratios "kestrune, no huge pages" "$t_nohuge" "$m_nohuge"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
