#!/usr/bin/env bash
# Times ImageMagick next to our icon codec on the icon a conversion run
# writes: the 6000 x 4000 benchmark picture resampled to the offered sizes
# from 256 down to 16 at 32 bits, and the decode of all eight entries of such
# an icon (ours, read by both).
#
# Usage: bench/ico/compare_imagemagick.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_ico ico_bench_file proc_bench_image
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# ImageMagick reads its source PPM as part of the encode; that read is timed
# on its own and also reported subtracted. Its icon writer resizes the whole
# picture for every size with its default filter and stores the 256-pixel
# entry as PNG; ours resamples with the fast linear filter, the default of
# icon entries, and stores every entry as a bitmap. The encode ratio is
# therefore mostly the ratio of the two filters' work. A single ImageMagick start-up
# (an empty 1 x 1 image) is timed too, since the decode is mostly start-up.
# The 24-megapixel single-entry figures of bench_ico have no counterpart:
# ImageMagick takes an entry's size from the directory, which stops at 256.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_ico) || exit 1
file_tool=$(bench_find_exe "$build" ico_bench_file) || exit 1
image_tool=$(bench_find_exe "$build" proc_bench_image) || exit 1
bench_need convert "ImageMagick's convert is not installed"

bench_workdir
"$image_tool" "$work/in.ppm"
"$file_tool" "$work/ours.ico"
runs=${RUNS:-3}
bench_ours "$bench" 'OfferedSizes' "$runs"

bench_report <<'PY'
src, ico, out = f"{work}/in.ppm", f"{work}/ours.ico", f"{work}/magick.ico"
sizes = "icon:auto-resize=256,128,72,64,48,32,24,16"
read = measure(["convert", src, "null:"])
encode = measure(["convert", src, "-define", sizes, out])
startup = measure(["convert", "-size", "1x1", "xc:white", "null:"])
decode = measure(["convert", ico, "null:"])

print(f"Icon of the eight offered sizes (256 .. 16, 32 bits) from a 6000 x 4000 picture, "
      f"best of {runs}")
print(f"{'':30}{'ImageMagick':>12}{'IM net':>10}{'ours':>9}{'ratio':>8}{'ratio net':>11}")

def line(label, total, base, mine):
    net = max(total - base, 1.0)
    print(f"{label:30}{total:10.0f}ms{net:8.0f}ms{mine:7.1f}ms{total / mine:7.2f}x"
          f"{net / mine:10.2f}x")

for i, kind in enumerate(["wall", "CPU"]):
    key = "real_time" if i == 0 else "cpu_time"
    line(f"encode, {kind} (net of read)", encode[i], read[i],
         ours("BM_IcoEncodeOfferedSizes/real_time", key))
    line(f"decode, {kind} (net of start)", decode[i], startup[i],
         ours("BM_IcoDecodeOfferedSizes/real_time", key))
print("ratio = ImageMagick time / our time (above 1: ours is faster); 'net' subtracts")
print("ImageMagick's PPM read (encode) or its start-up (decode).")
PY
