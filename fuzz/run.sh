#!/usr/bin/env bash
# Builds every libFuzzer target fuzz/*Fuzzer.cpp with clang and runs each for a bounded time,
# as many at once as there are cores, on the seed folders named in its "// Seeds:" line. A
# source with a "// Variants: a b" line is built once per variant instead, as targets AFuzzer
# and BFuzzer with KESTRUNE_FUZZ_VARIANT defined as "a" or "b"; "{}" in its seed folders
# stands for the variant.
# Fails when a target finds a crash, a leak, a hang or runaway memory; the finding is left in
# fuzz/build/findings/ to become a regression file in tests/data/.
# Usage: fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
export seconds="${1:-30}" out=fuzz/build
mkdir -p "$out/findings"

export codecs="libjpeg libpng libtiff-4 libjxr zlib"
# The TIFF decoder loads its library by the file name with the major version, as CMake finds it.
tiff_soname=$(basename "$(readlink -f "$(pkg-config --variable=libdir libtiff-4)/libtiff.so")" | grep -o '^[^.]*\.so\.[0-9]*')
export flags="-std=c++20 -O1 -gline-tables-only -fsanitize=address,undefined -fno-sanitize-recover=undefined -I.
  -DKESTRUNE_TIFF_LIBRARY=\"$tiff_soname\""

# Inputs are at most max_len bytes. The decoders let such an input make at most 4 Mi pixels
# beside those its bytes hold (256 per byte beyond that, 8 held per byte): 21 Mi pixels, 84 MiB
# as 32-bit pixels. The memory limit allows a decoder a few such buffers beside libFuzzer's and
# ASan's own; the time limit allows many passes over them on a loaded machine.
export max_len=65536 rss_limit_mb=2048 timeout_s=30

# The readers and decoders are compiled once into an archive; each target takes what it needs.
export compiler="clang++"
if command -v ccache >/dev/null; then compiler="ccache clang++"; export CCACHE_BASEDIR="$PWD"; fi
compile_reader() {
  mkdir -p "$out/objects/$(dirname "$1")"
  # shellcheck disable=SC2086
  $compiler $flags -fsanitize=fuzzer-no-link $(pkg-config --cflags $codecs) -c "$1" -o "$out/objects/$1.o"
}

# Targets are given as "name source variant", the variant "-" for a source without variants.
link_target() {
  # shellcheck disable=SC2086
  clang++ $flags -fsanitize=fuzzer -DKESTRUNE_FUZZ_VARIANT="\"$3\"" "fuzz/$2.cpp" "$out/readers.a" \
    $(pkg-config --libs $codecs) -lgif -ldl -pthread -o "$out/$1"
}

run_target() {
  local seeds=() folder
  for folder in $(sed -n 's|^// Seeds: ||p' "fuzz/$2.cpp"); do
    folder=${folder//\{\}/$3}
    if [ -d "$folder" ]; then seeds+=("$folder"); fi
  done
  mkdir -p "$out/corpus-$1"
  echo "fuzzing $1 for ${seconds}s"
  "$out/$1" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout_s" -rss_limit_mb="$rss_limit_mb" \
    -print_final_stats=0 -artifact_prefix="$out/findings/$1-" "$out/corpus-$1" "${seeds[@]}" >"$out/$1.log" 2>&1 ||
    { echo "$1 failed:"; tail -40 "$out/$1.log"; return 1; }
}

# Runs the function for every argument, as many at once as there are cores; fails when one did.
for_each() {
  local function=$1
  shift
  [ $# -eq 0 ] && return 0
  export -f "$function"
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} bash -c "$function {}"
}

sources=(platform/*.cpp codecs/*.cpp codecs/jxr/JxrDecode.cpp imageio/*.cpp)
for_each compile_reader "${sources[@]}"
rm -f "$out/readers.a"
objects=("${sources[@]/#/$out/objects/}")
ar qc "$out/readers.a" "${objects[@]/%/.o}"

targets=()
for source in fuzz/*Fuzzer.cpp; do
  source=$(basename "$source" .cpp)
  variants=$(sed -n 's|^// Variants: ||p' "fuzz/$source.cpp")
  if [ -z "$variants" ]; then targets+=("$source $source -"); fi
  for variant in $variants; do targets+=("${variant^}Fuzzer $source $variant"); done
done
for_each link_target "${targets[@]}"
for_each run_target "${targets[@]}"
