#!/usr/bin/env bash
# Converts a batch of 40 photograph-sized images (resize to 50 percent with
# Lanczos) with ardenvale-cli and with ImageMagick's mogrify, and prints both
# times and their ratio. Needs the release build and imagemagick.
# Usage: bench/engine/compare_mogrify.sh [count] [WxH]
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-40}
size=${2:-3000x2000}
cli=build/release/cli/ardenvale-cli
[ -x "$cli" ] || { echo "build the release preset first (cmake --preset release && cmake --build --preset release)"; exit 2; }
command -v mogrify >/dev/null || { echo "imagemagick is not installed"; exit 2; }

# JPEG is the usual batch input; fall back to BMP when our JPEG codec is absent.
ext=bmp
if "$cli" formats | grep -q '^JPEG Image .* yes *yes'; then ext=jpg; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/ours" "$work/theirs"
echo "Making $count $size .$ext images in $work ..."
convert -size "$size" gradient:'#203040-#e0c090' -attenuate 0.6 +noise Gaussian \
  -blur 0x1 -quality 90 "$work/base.$ext"
for i in $(seq -w 1 "$count"); do cp "$work/base.$ext" "$work/in/img$i.$ext"; done

jobs=$(nproc)
t0=$(date +%s.%N)
"$cli" convert "$work/in" -o "$work/ours" --format "${ext/jpg/jpeg}" --scale 50 --jobs "$jobs" --quiet
t1=$(date +%s.%N)
mogrify -path "$work/theirs" -filter Lanczos -resize 50% "$work"/in/*."$ext"
t2=$(date +%s.%N)

awk -v a="$t0" -v b="$t1" -v c="$t2" -v j="$jobs" 'BEGIN {
  ours = b - a; theirs = c - b
  printf "ardenvale-cli (%d jobs): %.2f s\n", j, ours
  printf "mogrify:                 %.2f s\n", theirs
  printf "ratio mogrify / ardenvale: %.2f (above 1 means ardenvale is faster)\n", theirs / ours
}'
