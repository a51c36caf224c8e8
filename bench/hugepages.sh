#!/usr/bin/env bash
# Whole command-line runs with and without transparent huge pages: every photograph reduced to
# 1600 pixels on the long side in linear light by area average (job b, longside1600.ini) and by
# Lanczos 3 (job c), written as JPEG quality 80, once with the memory the kernel gives and once
# with huge pages refused to the program (the nohugepages launcher), beside the floor of
# `djpeg | cjpeg -quality 80` on the same files one after another. The five commands alternate
# for ROUNDS rounds after one warm-up each; prints the medians of wall time, processor time
# (user + system), peak memory (the largest single process) and page faults, the median of
# every round's ratio to the floor, and the load average.
# Usage: bench/hugepages.sh [ROUNDS] [PHOTO_FOLDER]
#   program: ${KESTRUNE_CMD:-build/kestrune/kestrune}, launcher: build/bench/nohugepages
#   (./test.sh build makes both); photographs: those of bench/photos.sh unless a folder of .jpg
#   files is given.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
rounds="${1:-5}"
photos="${2:-$("$here/photos.sh")}"
program="${KESTRUNE_CMD:-$root/build/kestrune/kestrune}"
launcher="$root/build/bench/nohugepages"
for built in "$program" "$launcher"; do
  [ -x "$built" ] || { echo "hugepages.sh: $built is missing; run ./test.sh build first" >&2; exit 1; }
done
source "$root/tools/packages.sh"
install_packages libjpeg-turbo-progs time

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files=("$photos"/*.jpg)
cp "$here/longside1600.ini" "$work/b.ini"
sed -e 's/^Method=.*/Method=68/' "$here/longside1600.ini" >"$work/c.ini"

# "wall cpu peak-MB page-faults" of one run in the work folder, with a fresh out/.
measure() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work" && /usr/bin/time -f "%e %U %S %M %R" -o "$work/time" "$@" >/dev/null 2>&1)
  awk '{ printf "%.3f %.3f %d %d\n", $1, $2 + $3, $4 / 1024, $5 }' "$work/time"
}
floor() { measure bash -c 'for f; do /usr/bin/djpeg "$f" | /usr/bin/cjpeg -quality 80 >/dev/null; done' _ "${files[@]}"; }
b_huge() { measure "$program" b.ini "${files[@]}"; }
b_nohuge() { measure "$launcher" "$program" b.ini "${files[@]}"; }
c_huge() { measure "$program" c.ini "${files[@]}"; }
c_nohuge() { measure "$launcher" "$program" c.ini "${files[@]}"; }
commands=(floor b_huge b_nohuge c_huge c_nohuge)

echo "${#files[@]} photographs from $photos, $(nproc) processors, $rounds rounds after one warm-up"
echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo none)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for command in "${commands[@]}"; do "$command" >/dev/null; done
: >"$work/rounds"
for ((i = 1; i <= rounds; i++)); do
  line=""
  for command in "${commands[@]}"; do line="$line $("$command")"; done
  echo "$line" >>"$work/rounds"
done
# Four fields per command, the floor's first.
awk -v names="${commands[*]}" '{ for (i = 1; i <= NF; i++) v[i, NR] = $i }
  END { n = NR; split(names, name, " ")
    for (c = 1; c <= 5; c++) {
      o = 4 * (c - 1)
      printf "%-9s wall %6.3f s, cpu %7.3f s, peak %5d MB, %7d page faults", name[c], med(o + 1, n), med(o + 2, n),
        med(o + 3, n), med(o + 4, n)
      if (c > 1) {
        for (r = 1; r <= n; r++) { w[r] = v[o + 1, r] / v[1, r]; p[r] = v[o + 2, r] / v[2, r] }
        printf "; / floor: wall %.3f, cpu %.3f", mv(w, n), mv(p, n)
      }
      printf "\n"
    } }
  function med(f, n,   s, r) { for (r = 1; r <= n; r++) s[r] = v[f, r]; return mv(s, n) }
  function mv(a, n,   s, i, j, t) {
    for (i = 1; i <= n; i++) s[i] = a[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    return (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2 }' "$work/rounds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
