#!/usr/bin/env bash
# Small pictures as whole command-line runs: one 640 x 480 photograph reduced to 320 pixels on
# the long side beside ImageMagick's convert on the same file (the latency of one file: start,
# load, resize, write, exit), then 1000 pictures of 800 x 600 reduced to 400 by one run beside
# a Pillow process pool of one process per core. Area average, JPEG quality 80, in linear light
# (longside1600.ini) but for Pillow, which averages the stored values.
# The two commands of each part alternate for ROUNDS rounds after one warm-up each; prints the
# medians of wall time, processor time (user + system) and peak memory (the largest single
# process), the median of every round's ratio, and the load average.
# Usage: bench/smallfiles.sh [ROUNDS]
#   program: ${KESTRUNE_CMD:-build/kestrune/kestrune} (./test.sh build makes it); the inputs are
#   made by the program itself from the photographs of bench/photos.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
rounds="${1:-9}"
program="${KESTRUNE_CMD:-$root/build/kestrune/kestrune}"
[ -x "$program" ] || { echo "smallfiles.sh: $program is missing; run ./test.sh build first" >&2; exit 1; }
photos="$("$here/photos.sh")"

missing=()
[ -x /usr/bin/convert-im6.q16 ] || missing+=(imagemagick)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
[ -x /usr/bin/time ] || missing+=(time)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    { $sudo apt-get update -qq >/dev/null && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A settings file of longside1600.ini with another size and output pattern.
settings() { # file width height keep-ratio pattern
  sed -e "s/^WidthValue=.*/WidthValue=$2/" -e "s/^HeightValue=.*/HeightValue=$3/" \
    -e "s/^KeepRatio=.*/KeepRatio=$4/" -e "s|^FilePattern=.*|FilePattern=$5|" "$here/longside1600.ini" >"$1"
}
settings "$work/to640x480.ini" 640 480 0 'made640/%n.jpg'
settings "$work/to800x600.ini" 800 600 0 'made800/%n.jpg'
settings "$work/long320.ini" 320 320 1 'out/%n.jpg'
settings "$work/long400.ini" 400 400 1 'out/%n.jpg'

# The inputs: the first photograph at 640 x 480; every photograph at 800 x 600, copied until
# there are 1000 files.
all=("$photos"/*.jpg)
(cd "$work" && "$program" to640x480.ini "${all[0]}" >/dev/null && "$program" to800x600.ini "${all[@]}" >/dev/null)
mkdir -p "$work/one/in" "$work/many/in"
mv "$work"/made640/*.jpg "$work/one/in/one.jpg"
made=("$work"/made800/*.jpg)
for ((i = 0; i < 1000; i++)); do cp "${made[i % ${#made[@]}]}" "$work/many/in/$(printf '%04d' "$i").jpg"; done

# Pillow: one process per core, each file opened, reduced by the box filter and saved.
cat >"$work/pillow.py" <<'PY'
import multiprocessing, os, sys
from PIL import Image
def one(name):
    with Image.open(name) as im:
        scale = 400 / max(im.size)
        size = (max(1, round(im.width * scale)), max(1, round(im.height * scale)))
        im.convert("RGB").resize(size, Image.BOX).save(os.path.join("out", os.path.basename(name)), quality=80)
if __name__ == "__main__":
    with multiprocessing.Pool(os.cpu_count()) as pool:
        pool.map(one, sys.argv[1:], chunksize=8)
PY

# "wall cpu peak-MB" of one run of a command in FOLDER with a fresh out/, over REPEAT runs in a
# row: a single short run is below the clock's resolution.
measure() { # folder repeat command...
  local folder=$1 repeat=$2
  shift 2
  rm -rf "$folder/out" && mkdir "$folder/out"
  (cd "$folder" && /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    bash -c 'for ((i = 0; i < $0; i++)); do "$@" || exit; done' "$repeat" "$@" >/dev/null 2>&1)
  awk -v n="$repeat" '{ printf "%.4f %.4f %d\n", $1 / n, ($2 + $3) / n, $4 / 1024 }' "$work/time"
}
ours_one() { measure "$work/one" 10 "$program" "$work/long320.ini" in/one.jpg; }
convert_one() {
  measure "$work/one" 10 /usr/bin/convert-im6.q16 in/one.jpg -colorspace RGB -filter Box -resize 320x320 \
    -colorspace sRGB -quality 80 out/one.jpg
}
ours_many() { measure "$work/many" 1 bash -c 'exec "$0" "$1" in/*.jpg' "$program" "$work/long400.ini"; }
pillow_many() { measure "$work/many" 1 bash -c 'exec /usr/bin/python3 "$0" in/*.jpg' "$work/pillow.py"; }

# Alternates two measuring functions and prints their medians and the median ratios.
compare() { # title ours peer peer-name
  local title=$1 ours=$2 peer=$3 name=$4 i
  "$ours" >/dev/null
  "$peer" >/dev/null
  : >"$work/rounds"
  for ((i = 1; i <= rounds; i++)); do echo "$("$ours") $("$peer")" >>"$work/rounds"; done
  echo "$title, $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  awk -v name="$name" '{ w1[NR] = $1; c1[NR] = $2; m1[NR] = $3; w2[NR] = $4; c2[NR] = $5; m2[NR] = $6 }
    END { n = NR
      printf "  %-9s wall %s s, cpu %s s, peak %s MB\n", "program", med(w1, n), med(c1, n), med(m1, n)
      printf "  %-9s wall %s s, cpu %s s, peak %s MB\n", name, med(w2, n), med(c2, n), med(m2, n)
      for (i = 1; i <= n; i++) { rw[i] = w1[i] / w2[i]; rc[i] = c1[i] / c2[i] }
      printf "  program / %s: wall %.3f, cpu %.3f (medians of the rounds)\n", name, med(rw, n), med(rc, n) }
    function med(v, n,   s, i, j, t) {
      for (i = 1; i <= n; i++) s[i] = v[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
      return (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2 }' "$work/rounds"
}

echo "$(nproc) processors"
compare "one 640 x 480 picture to 320" ours_one convert_one convert
compare "1000 pictures of 800 x 600 to 400" ours_many pillow_many pillow
