#!/usr/bin/env bash
# Times libtiff's tiff2pdf and tiff2ps on the benchmark pictures (6000 x
# 4000 photograph, 6000 x 4000 black-and-white page) next to our PDF and
# PostScript writers, and prints the ratios. ImageMagick's own PDF and PS
# coders are closed by its security policy, so libtiff's tools serve.
#
# Usage: bench/documents/compare_libtiff.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release && cmake --build build/release \
#     --target bench_documents documents_bench_images
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# The tools read a TIFF (ImageMagick makes it from our pictures: the photo
# uncompressed, the page as G4) and write a file; ours writes a file from an
# image in memory, so theirs include reading the picture.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_documents) || exit 1
images=$(bench_find_exe "$build" documents_bench_images) || exit 1
bench_need tiff2pdf "tiff2pdf (libtiff-tools) is not installed"
bench_need convert "convert (imagemagick) is not installed"

bench_workdir
"$images" "$work"
convert "$work/photo.ppm" -compress none "$work/photo.tif"
convert "$work/page.pbm" -compress Group4 "$work/page.tif"
runs=${RUNS:-3}
bench_ours "$bench" 'BM_PdfPage/0/0|BM_PdfPage/0/4|BM_PdfPage/1/2|BM_PsPage/0/0' "$runs"

bench_report <<'PY'
print(f"A 6000 x 4000 page, best of {runs} (milliseconds)")
print(f"{'':44}{'tool wall':>10}{'tool CPU':>10}{'ours wall':>10}{'ours CPU':>10}"
      f"{'ratio wall':>12}{'ratio CPU':>11}")
rows = [
    ("PDF, colour uncompressed (tiff2pdf)", "BM_PdfPage/0/0/real_time",
     ["tiff2pdf", "-o", f"{work}/a.pdf", f"{work}/photo.tif"]),
    ("PDF, colour JPEG q90 (tiff2pdf -j)", "BM_PdfPage/0/4/real_time",
     ["tiff2pdf", "-j", "-q", "90", "-o", f"{work}/b.pdf", f"{work}/photo.tif"]),
    ("PDF, b/w G4 (tiff2pdf copies G4 data)", "BM_PdfPage/1/2/real_time",
     ["tiff2pdf", "-o", f"{work}/c.pdf", f"{work}/page.tif"]),
    ("PS level 2, colour (tiff2ps -2 / our RLE)", "BM_PsPage/0/0/real_time",
     ["sh", "-c", f"tiff2ps -2 {work}/photo.tif > {work}/d.ps"]),
]
for label, name, cmd in rows:
    tw, tc = measure(cmd)
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:44}{tw:10.0f}{tc:10.0f}{ow:10.0f}{oc:10.0f}{tw / ow:12.2f}{tc / oc:11.2f}")
PY
