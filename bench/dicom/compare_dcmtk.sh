#!/usr/bin/env bash
# Times dcmtk on the benchmark picture (6000 x 4000, 12 bits in 16, native,
# RLE and lossless JPEG as our test coders make them) next to our decode of
# the same files, and prints the ratios.
#
# Usage: bench/dicom/compare_dcmtk.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_dicom dicom_bench_file
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# dcmdrle and dcmdjpeg decompress into a native DICOM file (written to
# /dev/null); dcmj2pnm decodes, applies the min-max window and writes an
# 8-bit PGM (to /dev/null). Ours decodes from memory into a bitmap, with the
# window from the pixels (the reader's default) unless named "stored". All of
# dcmtk's runs include reading the file and starting the program.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_dicom) || exit 1
tool=$(bench_find_exe "$build" dicom_bench_file) || exit 1
bench_need dcmdjpeg "dcmtk is not installed"

bench_workdir
"$tool" "$work"
runs=${RUNS:-3}
bench_ours "$bench" 'BM_DicomDecode' "$runs"

bench_report <<'PY'
native, rle, lossless = (f"{work}/{n}.dcm" for n in ("native", "rle", "lossless"))
print(f"6000 x 4000 12-bit DICOM, best of {runs}")
print(f"{'':44}{'theirs wall':>12}{'theirs CPU':>11}{'ours wall':>10}{'ours CPU':>9}"
      f"{'ratio wall':>11}{'ratio CPU':>10}")

def line(label, theirs, name):
    tw, tc = theirs
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:44}{tw:10.0f}ms{tc:9.0f}ms{ow:8.0f}ms{oc:7.0f}ms{tw / ow:10.2f}x{tc / oc:9.2f}x")

line("native + window, dcmj2pnm +Wm", measure(["dcmj2pnm", "+Wm", native, "/dev/null"]),
     "BM_DicomDecodeNative/real_time")
line("RLE, dcmdrle (ours with the window)", measure(["dcmdrle", rle, "/dev/null"]),
     "BM_DicomDecodeRle/real_time")
line("RLE + window, dcmj2pnm +Wm", measure(["dcmj2pnm", "+Wm", rle, "/dev/null"]),
     "BM_DicomDecodeRle/real_time")
line("lossless JPEG, dcmdjpeg (ours stored)", measure(["dcmdjpeg", lossless, "/dev/null"]),
     "BM_DicomDecodeLosslessStored/real_time")
line("lossless JPEG + window, dcmj2pnm +Wm", measure(["dcmj2pnm", "+Wm", lossless, "/dev/null"]),
     "BM_DicomDecodeLossless/real_time")
print("ratio = their time / our time (above 1: ours is faster).")
PY
