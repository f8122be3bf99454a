#!/usr/bin/env bash
# Times OpenJPEG's own opj_compress and opj_decompress on the benchmark
# picture (6000 x 4000 RGB) next to our encode and decode of the same data,
# lossless and at rate 0.07 (compression ratio 1 / 0.07 on the 9/7 wavelet),
# and prints the ratios.
#
# Usage: bench/jpeg2000/compare_opj.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_jpeg2000 jpeg2000_bench_file
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# The tools read and write files (PPM in, PPM out); ours works from and into
# memory, so the tools' figures include their file I/O. Both run on one
# thread. CPU time (user + system) is reported beside wall time.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_jpeg2000) || exit 1
tool=$(bench_find_exe "$build" jpeg2000_bench_file) || exit 1
bench_need opj_compress "opj_compress (libopenjp2-tools) is not installed"
bench_need opj_decompress "opj_decompress (libopenjp2-tools) is not installed"

bench_workdir
"$tool" "$work"
runs=${RUNS:-3}
unset OPJ_NUM_THREADS
bench_ours "$bench" 'BM_J2k' "$runs"

bench_report <<'PY'
ratio = f"{1 / 0.07:.4f}"
print(f"JPEG 2000, 6000 x 4000 RGB, best of {runs}")
print(f"{'':22}{'opj wall':>10}{'opj CPU':>10}{'ours wall':>11}{'ours CPU':>10}"
      f"{'ratio wall':>12}{'ratio CPU':>11}")
rows = [
    ("encode lossless", ["opj_compress", "-i", f"{work}/bench.ppm", "-o", f"{work}/o1.j2k"],
     "BM_J2kEncode/100/iterations:2/real_time"),
    ("encode rate 0.07", ["opj_compress", "-i", f"{work}/bench.ppm", "-o", f"{work}/o2.j2k",
                          "-I", "-r", ratio], "BM_J2kEncode/7/iterations:2/real_time"),
    ("decode lossless", ["opj_decompress", "-i", f"{work}/lossless.j2k", "-o", f"{work}/d1.ppm"],
     "BM_J2kDecode/100/iterations:2/real_time"),
    ("decode rate 0.07", ["opj_decompress", "-i", f"{work}/lossy.j2k", "-o", f"{work}/d2.ppm"],
     "BM_J2kDecode/7/iterations:2/real_time"),
]
for label, args, name in rows:
    tw, tc = measure(args)
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:22}{tw:8.0f}ms{tc:8.0f}ms{ow:9.0f}ms{oc:8.0f}ms{tw / ow:11.2f}x{tc / oc:10.2f}x")
print("ratio = OpenJPEG tool time / our time (above 1: ours is faster).")
PY
