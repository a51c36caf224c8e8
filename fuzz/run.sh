#!/usr/bin/env bash
# Builds the libFuzzer targets of the own readers, and of DecodeImageMemory for each format
# that a library decodes, with clang and runs each for a bounded time on the test files as
# seeds. Fails when a target finds a crash, a leak or a hang; the finding is left in
# fuzz/build/findings/ to become a regression file in tests/data/.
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

# DecodeImageMemory with every decoder behind it, compiled once for its targets.
decoders=(platform/ImageDecoder.cpp platform/JpegDecoder.cpp platform/PngDecoder.cpp platform/GifDecoder.cpp
  platform/TiffDecoder.cpp platform/JxrDecoder.cpp platform/BmpReader.cpp platform/IcoReader.cpp "${dib[@]}")
mkdir -p "$out/decoders"
objects=()
for source in "${decoders[@]}"; do
  object="$out/decoders/$(basename "$source" .cpp).o"
  clang++ "${flags[@]}" $(pkg-config --cflags libjxr) -c "$source" -o "$object" &
  objects+=("$object")
done
wait
libraries=($(pkg-config --libs libjpeg libpng libtiff-4 libjxr) -lgif -ljpegxr -ljxrglue)
for format in png jpeg gif tiff jxr; do
  name="$(tr a-z A-Z <<<"${format:0:1}")${format:1}Fuzzer"
  clang++ "${flags[@]}" -DKESTRUNE_FUZZ_FORMAT="\"$format\"" fuzz/DecodeFuzzer.cpp "${objects[@]}" "${libraries[@]}" \
    -o "$out/$name"
done

# run NAME "SEED FOLDERS" [SECONDS [LIBFUZZER OPTIONS...]]
run() {
  local name=$1 seeds=() folder time=${3:-$seconds}
  for folder in $2; do if [ -d "$folder" ]; then seeds+=("$folder"); fi; done
  shift $(( $# < 3 ? $# : 3 ))
  local corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${time}s"
  "$out/$name" -max_total_time="$time" -timeout=10 -rss_limit_mb=3072 -print_final_stats=0 "$@" \
    -artifact_prefix="$out/findings/$name-" "$corpus" "${seeds[@]}" >"$out/$name.log" 2>&1 ||
    { tail -40 "$out/$name.log"; return 1; }
}
run BmpFuzzer "tests/data/bmp/bmpsuite/g tests/data/bmp/bmpsuite/q tests/data/bmp/image-rs tests/data/fuzz/bmp"
run IcoFuzzer "tests/data/ico/image-rs tests/data/ico/pillow tests/data/fuzz/ico"
run DibFuzzer "tests/data/fuzz/dib"
run ExifFuzzer "tests/data/exif/orientation/pillow tests/data/exif/broken/pillow"
# The library decoders' targets share the stage's time: two thirds of a reader's each.
decode_seconds=$(( seconds * 2 / 3 ))
run PngFuzzer "tests/data/png/pngsuite tests/data/fuzz/png" "$decode_seconds"
run JpegFuzzer "tests/data/jpeg tests/data/fuzz/jpeg" "$decode_seconds"
run GifFuzzer "tests/data/gif tests/data/fuzz/gif" "$decode_seconds"
run TiffFuzzer "tests/data/tiff tests/data/fuzz/tiff" "$decode_seconds"
run JxrFuzzer "tests/data/jxr tests/data/fuzz/regressions" "$decode_seconds"
