#!/usr/bin/env bash
# Times the libraries' own command-line tools on the benchmark files (the
# 6000 x 4000 picture as a DNG mosaic, lossy and lossless WebP, HEIF and
# AVIF) next to our decode and encode of the same data, and prints the
# ratios: dcraw_emu (LibRaw), dwebp and cwebp (libwebp), heif-convert
# (libheif), avifdec and avifenc (libavif).
#
# Usage: bench/library_formats/compare_tools.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release && cmake --build build/release \
#     --target bench_library_formats library_formats_bench_files
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# The decoders read a file and write PPM or PNG output (to /dev/null or
# stdout where they allow it), the encoders read the picture as a PNG; ours
# decode from memory into a px24RGB image and encode from it into memory.
# CPU time counts every thread of a process on both sides. The settings
# match: dcraw_emu with the reader's LibRaw settings, cwebp at quality 75
# (and -lossless), avifenc at speed 8 with the quantizer of quality 60 and
# 4:2:0 chroma.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_library_formats) || exit 1
files=$(bench_find_exe "$build" library_formats_bench_files) || exit 1
for t in dcraw_emu dwebp cwebp heif-convert avifdec avifenc; do
  bench_need "$t" "$t is not installed (libraw-bin, webp, libheif-examples, libavif-bin)"
done

bench_workdir
"$files" "$work"
runs=${RUNS:-3}
bench_ours "$bench" '.' "$runs"

bench_report <<'PY'
print(f"6000 x 4000 picture, best of {runs}")
print(f"{'':34}{'tool wall':>10}{'tool CPU':>10}{'ours wall':>11}{'ours CPU':>10}"
      f"{'ratio wall':>12}{'ratio CPU':>11}")
w = work
rows = [
    ("DNG decode, AHD (dcraw_emu)", ["dcraw_emu", "-w", "-o", "1", "-g", "2.4", "12.92", "-q", "3",
                                    "-Z", "-", f"{w}/bench.dng"], "BM_RawDecodeFull/process_time/real_time"),
    ("DNG decode, half size", ["dcraw_emu", "-w", "-o", "1", "-g", "2.4", "12.92", "-h",
                               "-Z", "-", f"{w}/bench.dng"], "BM_RawDecodeHalf/process_time/real_time"),
    ("WebP lossy decode (dwebp)", ["dwebp", "-quiet", "-ppm", f"{w}/lossy.webp", "-o", "/dev/null"],
     "BM_WebpDecodeLossy/process_time/real_time"),
    ("WebP lossless decode (dwebp)", ["dwebp", "-quiet", "-ppm", f"{w}/lossless.webp", "-o",
                                      "/dev/null"], "BM_WebpDecodeLossless/process_time/real_time"),
    ("WebP lossy encode (cwebp -q 75)", ["cwebp", "-quiet", "-q", "75", f"{w}/bench.png", "-o",
                                         "/dev/null"], "BM_WebpEncode/0/process_time/real_time"),
    ("WebP lossless encode (cwebp)", ["cwebp", "-quiet", "-lossless", f"{w}/bench.png", "-o",
                                      "/dev/null"], "BM_WebpEncode/1/process_time/real_time"),
    ("HEIF decode (heif-convert)", ["heif-convert", f"{w}/bench.heic", f"{w}/heif-out.png"],
     "BM_HeifDecode/process_time/real_time"),
    ("AVIF decode (avifdec)", ["avifdec", f"{w}/bench.avif", f"{w}/avif-out.png"],
     "BM_AvifDecode/process_time/real_time"),
    ("AVIF encode (avifenc -s 8)", ["avifenc", "-s", "8", "-y", "420", "--min", "25", "--max", "25",
                                    f"{w}/bench.png", f"{w}/avif-out.avif"],
     "BM_AvifEncode/iterations:1/process_time/real_time"),
]
for label, args, name in rows:
    tw, tc = measure(args)
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:34}{tw:8.0f}ms{tc:8.0f}ms{ow:9.0f}ms{oc:8.0f}ms{tw / ow:11.2f}x{tc / oc:10.2f}x")
print("ratio = tool time / our time (above 1: ours is faster). The tools also read and write")
print("files (the encoders decode a PNG), which our figures do not include.")
PY
