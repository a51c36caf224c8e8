#!/usr/bin/env bash
# Fetches the benchmark photographs (real camera pictures from Debian's wallpaper packages),
# checks them against photos.sha256 and prints the folder that holds them.
# Nothing is installed: the packages are only downloaded and unpacked into the cache.
# Usage: bench/photos.sh   (cache: ${KESTRUNE_BENCH_CACHE:-$HOME/.cache/kestrune-bench})
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${KESTRUNE_BENCH_CACHE:-$HOME/.cache/kestrune-bench}"
photos="$cache/photos"

# package | path inside the package | name in the photos folder
PHOTOS=(
  "lomiri-wallpapers-20.04|usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg|Kleiber_by_Lukas_Baubkus.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg|seeding_by_Clements_Engelhardt.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg|Bridge_by_Sander_Klootwijk.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg|sunset_by_Aitzol_Berasategi.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Dragonfly_by_Bolly.jpg|Dragonfly_by_Bolly.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Kite/contents/images/2560x1600.jpg|Kite_2560x1600.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg|ColorfulCups_2560x1600.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Path/contents/images/2560x1600.jpg|Path_2560x1600.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Wood.jpg|Wood.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/LadyBird.jpg|LadyBird.jpg"
)

verified() { [ -d "$photos" ] && (cd "$photos" && sha256sum --quiet --strict -c "$here/photos.sha256" >/dev/null 2>&1); }

if ! verified; then
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null ||
    { echo "photos.sh: apt-get and dpkg-deb are needed" >&2; exit 1; }
  debs="$cache/debs"
  mkdir -p "$debs" "$photos"
  packages=$(printf '%s\n' "${PHOTOS[@]}" | cut -d'|' -f1 | sort -u)
  for package in $packages; do
    if ! ls "$debs/${package}"_*.deb >/dev/null 2>&1; then
      # A machine whose package lists were never fetched knows no package yet.
      (cd "$debs" && apt-get download -qq "$package" >/dev/null 2>&1) ||
        { [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 &&
          (cd "$debs" && apt-get download -qq "$package" >/dev/null 2>&1); } ||
        { echo "photos.sh: cannot download $package" >&2; exit 1; }
    fi
  done
  unpacked="$(mktemp -d "$cache/unpack.XXXXXX")"
  trap 'rm -rf "$unpacked"' EXIT
  for package in $packages; do
    dpkg-deb -x "$(ls "$debs/${package}"_*.deb | head -n 1)" "$unpacked/$package"
  done
  for entry in "${PHOTOS[@]}"; do
    IFS='|' read -r package inner name <<<"$entry"
    cp "$unpacked/$package/$inner" "$photos/$name"
  done
  verified || { (cd "$photos" && sha256sum -c "$here/photos.sha256" >&2) || true
                echo "photos.sh: the photographs do not match photos.sha256" >&2; exit 1; }
fi
echo "$photos"
