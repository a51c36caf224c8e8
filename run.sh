#!/usr/bin/env bash
# Installs what is missing, builds the program into build/kestrune/, then
#   ./run.sh                     converts the pictures of examples/ into ./out/
#   ./run.sh settings.ini in...  starts the program with these arguments (no arguments
#                                after ./run.sh -- opens the window alone)
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
install_packages fonts-noto-cjk qt6-translations-l10n

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target kestrune >/dev/null
program="$PWD/build/kestrune/kestrune"

if [ "${1:-}" = "--" ]; then
  shift
  exec "$program" "$@"
fi
if [ $# -gt 0 ]; then
  exec "$program" "$@"
fi

# The example settings write to out/ under the folder the program starts in; without a
# display the run goes on without a window.
mkdir -p out
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$program" examples/example.ini examples || status=$?
if [ "$status" -eq 0 ]; then
  echo "Converted the examples: $PWD/out/ (index.html lists them)"
else
  echo "Some examples were not converted (exit status $status); see $PWD/out/" >&2
fi
exit "$status"
