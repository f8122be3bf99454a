#!/usr/bin/env bash
# Times netpbm (tgatoppm, ppmtotga) and ImageMagick on the benchmark picture
# (6000 x 4000, 24-bit TGA, as our writer makes it) next to our decode and
# encode of the same picture, and prints the ratios.
#
# Usage: bench/tga/compare_tools.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_tga tga_bench_file
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# The tools read or write files and convert to or from PPM as part of their
# run (decoding writes a PPM to /dev/null, encoding reads the PPM); ours
# works from memory to memory. CPU time (user + system) is reported beside
# wall time because it is the steadier figure on a busy machine.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_tga) || exit 1
tool=$(bench_find_exe "$build" tga_bench_file) || exit 1
bench_need tgatoppm "netpbm is not installed"
bench_need convert "ImageMagick's convert is not installed"

bench_workdir
"$tool" "$work"
runs=${RUNS:-3}
bench_ours "$bench" 'BM_Tga(En|De)code24' "$runs"

# The Debian binary itself, not a wrapper that may stand before it in PATH.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=$(command -v convert)

bench_report "$magick" <<'PY'
magick = sys.argv[1]
plain, rle, ppm = f"{work}/bench24.tga", f"{work}/bench24rle.tga", f"{work}/bench.ppm"
out = f"{work}/out.tga"
print(f"6000 x 4000 24-bit TGA, best of {runs}")
print(f"{'':40}{'theirs wall':>12}{'theirs CPU':>11}{'ours wall':>10}{'ours CPU':>9}"
      f"{'ratio wall':>11}{'ratio CPU':>10}")

def line(label, theirs, name):
    tw, tc = theirs
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:40}{tw:10.0f}ms{tc:9.0f}ms{ow:8.0f}ms{oc:7.0f}ms{tw / ow:10.2f}x{tc / oc:9.2f}x")

line("decode, tgatoppm", measure(["sh", "-c", f"tgatoppm {plain} > /dev/null"]),
     "BM_TgaDecode24/real_time")
line("decode, ImageMagick", measure([magick, plain, "ppm:/dev/null"]), "BM_TgaDecode24/real_time")
line("decode RLE, tgatoppm", measure(["sh", "-c", f"tgatoppm {rle} > /dev/null"]),
     "BM_TgaDecode24Rle/real_time")
line("decode RLE, ImageMagick", measure([magick, rle, "ppm:/dev/null"]),
     "BM_TgaDecode24Rle/real_time")
line("encode, ppmtotga -rgb -norle",
     measure(["sh", "-c", f"ppmtotga -rgb -norle {ppm} > {out}"]), "BM_TgaEncode24/real_time")
line("encode, ImageMagick", measure([magick, ppm, "-compress", "None", out]),
     "BM_TgaEncode24/real_time")
line("encode RLE, ppmtotga -rgb", measure(["sh", "-c", f"ppmtotga -rgb {ppm} > {out}"]),
     "BM_TgaEncode24Rle/real_time")
line("encode RLE, ImageMagick", measure([magick, ppm, "-compress", "RLE", out]),
     "BM_TgaEncode24Rle/real_time")
print("ratio = their time / our time (above 1: ours is faster).")
PY
