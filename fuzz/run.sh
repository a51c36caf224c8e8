#!/usr/bin/env bash
# Builds the libFuzzer targets of the own readers with clang and runs each for a bounded time
# on the test files as seeds. Fails when a target finds a crash, a leak or a hang; the
# finding is left in fuzz/build/findings/ to become a regression file in tests/data/.
# Usage: fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
out=fuzz/build
mkdir -p "$out/findings"

flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
dib=(platform/DibHeader.cpp platform/DibPixels.cpp platform/DecoderSupport.cpp platform/Bitmap.cpp)

build() {
  local name=$1; shift
  clang++ "${flags[@]}" "fuzz/$name.cpp" "$@" -o "$out/$name"
}
build BmpFuzzer platform/BmpReader.cpp "${dib[@]}"
build IcoFuzzer platform/IcoReader.cpp platform/PngDecoder.cpp "${dib[@]}" $(pkg-config --libs libpng)
build DibFuzzer "${dib[@]}"
build ExifFuzzer imageio/ExifReader.cpp imageio/Helpers.cpp platform/DateTime.cpp

run() {
  local name=$1 seeds=() folder
  for folder in $2; do if [ -d "$folder" ]; then seeds+=("$folder"); fi; done
  local corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=0 \
    -artifact_prefix="$out/findings/$name-" "$corpus" "${seeds[@]}" >"$out/$name.log" 2>&1 ||
    { tail -40 "$out/$name.log"; return 1; }
}
run BmpFuzzer "tests/data/bmp/bmpsuite/g tests/data/bmp/bmpsuite/q tests/data/bmp/image-rs tests/data/fuzz/bmp"
run IcoFuzzer "tests/data/ico/image-rs tests/data/ico/pillow tests/data/fuzz/ico"
run DibFuzzer "tests/data/fuzz/dib"
run ExifFuzzer "tests/data/exif/orientation/pillow tests/data/exif/broken/pillow"
