#!/usr/bin/env bash
# Converts a batch of 40 photograph-sized images (resize to 50 percent with
# Lanczos) with ardenvale-cli and with ImageMagick's mogrify, and prints both
# times and their ratio. Needs the release build and imagemagick.
# Usage: bench/engine/compare_mogrify.sh [count] [WxH]
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=bench/common/timing.sh
. bench/common/timing.sh
count=${1:-40}
size=${2:-3000x2000}
cli=build/release/cli/ardenvale-cli
[ -x "$cli" ] || { echo "build the release preset first (cmake --preset release && cmake --build --preset release)"; exit 2; }
bench_need mogrify "imagemagick is not installed"

# JPEG is the usual batch input; fall back to BMP when our JPEG codec is absent.
ext=bmp
if "$cli" formats | grep -q '^JPEG Image .* yes *yes'; then ext=jpg; fi

bench_workdir
mkdir -p "$work/in" "$work/ours" "$work/theirs"
echo "Making $count $size .$ext images in $work ..."
convert -size "$size" gradient:'#203040-#e0c090' -attenuate 0.6 +noise Gaussian \
  -blur 0x1 -quality 90 "$work/base.$ext"
for i in $(seq -w 1 "$count"); do cp "$work/base.$ext" "$work/in/img$i.$ext"; done

runs=1
bench_report "$cli" "$ext" "$(nproc)" <<'PY'
import glob

cli, ext, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours = measure([cli, "convert", f"{work}/in", "-o", f"{work}/ours",
                "--format", ext.replace("jpg", "jpeg"), "--scale", "50", "--jobs", str(jobs),
                "--quiet"])[0] / 1000
theirs = measure(["mogrify", "-path", f"{work}/theirs", "-filter", "Lanczos", "-resize", "50%",
                  *sorted(glob.glob(f"{work}/in/*.{ext}"))])[0] / 1000
print(f"ardenvale-cli ({jobs} jobs): {ours:.2f} s")
print(f"mogrify:                 {theirs:.2f} s")
print(f"ratio mogrify / ardenvale: {theirs / ours:.2f} (above 1 means ardenvale is faster)")
PY
