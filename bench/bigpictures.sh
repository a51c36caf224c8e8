#!/usr/bin/env bash
# Whole-run peak memory on big pictures: 8 copies of a 16000 x 16000 grey PNG of zeros and
# 8 copies of a 12000 x 9000 JPEG (a benchmark photograph enlarged by the program itself),
# each set converted to %n.jpg without steps by one command-line run, at all cores and at
# MaxThreads=1. Prints per run the wall time, the peak resident memory and the files
# written, and the bound that the all-core peak is to keep: the picture budget (1 GiB or a
# quarter of physical memory) plus one file's work (the MaxThreads=1 peak).
# With LIMIT_KB set every run is made under that address-space limit (ulimit -v); every
# file must still be written where one file at a time writes them all.
# Usage: bench/bigpictures.sh [KESTRUNE]   (default: build/kestrune/kestrune)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
kestrune="$(realpath "${1:-$root/build/kestrune/kestrune}")"
[ -x "$kestrune" ] || { echo "bigpictures.sh: no program at $kestrune" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bigpictures.sh: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }
photos="$("$here/photos.sh")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every key that such a run reads; Threads and the size fields vary.
settings() {  # FILE THREADS VALUETYPE WIDTH HEIGHT PATTERN QUALITY
  cat >"$1" <<EOF
[Window]
StayOnTop=0
Idle=0
[Resize]
ValueType=$3
KeepRatio=0
WidthValue=$4
HeightValue=$5
RatioBase=2
Method=68
NonMagnify=0
LinearizedReduction=0
[Output]
FilePattern=$6
AvoidCollision=0
JPEGQuality=$7
ProgressiveJPEG=0
TimeStampCopy=0
AutoIndexed=0
AutoRotate=0
[HTML]
Generate=0
[Other]
OpenFolder=0
PostExec=
IncludeSubDir=0
SortFileList=0
DisableIL=0
MinimizedStart=1
TrimRectError=0
FilterOrder=6
MaxThreads=$2
ContinueOnError=1
LogFileName=
EOF
}

# The grey PNG, written row by row so that nothing of its 256 MB is held at once.
mkdir -p "$work/png" "$work/jpeg"
python3 - "$work/png/zeros0.png" <<'EOF'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
side = 16000
packer = zlib.compressobj(9)
row = bytes(side + 1)
idat = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
    out.write(chunk(b"IDAT", idat) + chunk(b"IEND", b""))
EOF
largest="$(ls -S "$photos"/*.jpg | head -n 1)"
settings "$work/enlarge.ini" 0 0 12000 9000 "$work/jpeg/big0.jpg" 90
(cd "$work" && "$kestrune" "$work/enlarge.ini" "$largest" >/dev/null 2>&1)
for i in 1 2 3 4 5 6 7; do
  cp "$work/png/zeros0.png" "$work/png/zeros$i.png"
  cp "$work/jpeg/big0.jpg" "$work/jpeg/big$i.jpg"
done

settings "$work/all.ini" 0 1 100 100 out/%n.jpg 80
settings "$work/one.ini" 1 1 100 100 out/%n.jpg 80

# Prints "seconds peak-MiB files-written" of one run.
run() {  # SETTINGS INPUT...
  local ini=$1
  shift
  rm -rf "$work/run" && mkdir -p "$work/run/out"
  (
    cd "$work/run"
    [ -z "${LIMIT_KB:-}" ] || ulimit -v "$LIMIT_KB"
    /usr/bin/time -f "%e %M" -o "$work/time" "$kestrune" "$ini" "$@" >/dev/null 2>&1 || true
  )
  read -r seconds kb <"$work/time"
  echo "$seconds $((kb / 1024)) $(ls "$work/run/out" | wc -l)"
}

pages=$(getconf _PHYS_PAGES)
page=$(getconf PAGE_SIZE)
budget=$(( pages * page / 4 / 1048576 ))
[ "$budget" -lt 1024 ] || budget=1024
echo "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), budget $budget MiB${LIMIT_KB:+, ulimit -v $LIMIT_KB}"
for set in png jpeg; do
  read -r t1 m1 n1 < <(run "$work/one.ini" "$work/$set"/*)
  read -r ta ma na < <(run "$work/all.ini" "$work/$set"/*)
  printf '%-5s one thread %7s s %6d MiB %d files | all cores %7s s %6d MiB %d files | bound %d MiB\n' \
    "$set" "$t1" "$m1" "$n1" "$ta" "$ma" "$na" $((budget + m1))
done
