#!/usr/bin/env bash
# Times djpeg (libjpeg-turbo's own decoder front end) on the benchmark JPEG
# (6000 x 4000, quality 90, 4:2:0, written by our writer) next to our decode of
# the same file, at full size and at an eighth, and prints the ratios.
#
# Usage: bench/jpeg/compare_djpeg.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_jpeg jpeg_bench_file
#   RUNS=n (environment): runs per measurement, the best one counts (default 5).
#
# djpeg reads the file and writes a PPM to /dev/null; ours decodes from memory
# into a px24RGB image. Both use the accurate integer DCT. CPU time (user +
# system) is reported beside wall time because it is the steadier figure on a
# busy machine.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_jpeg) || exit 1
tool=$(bench_find_exe "$build" jpeg_bench_file) || exit 1
bench_need djpeg "djpeg (libjpeg-turbo-progs) is not installed"

bench_workdir
"$tool" "$work/bench.jpg"
runs=${RUNS:-5}
bench_ours "$bench" 'BM_Decode' "$runs"

bench_report <<'PY'
src = f"{work}/bench.jpg"
size = os.path.getsize(src) / 1e6
print(f"Decode of a 6000 x 4000 JPEG ({size:.1f} MB, quality 90, 4:2:0), best of {runs}")
print(f"{'':28}{'djpeg wall':>11}{'djpeg CPU':>11}{'ours wall':>11}{'ours CPU':>10}"
      f"{'ratio wall':>12}{'ratio CPU':>11}")
for label, scale, name in [("full size", "1/1", "BM_DecodeFull/real_time"),
                           ("eighth (automatic scale)", "1/8", "BM_DecodeAutoEighth/real_time")]:
    dw, dc = measure(["djpeg", "-dct", "int", "-scale", scale, "-ppm", "-outfile", "/dev/null",
                      src])
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:28}{dw:9.0f}ms{dc:9.0f}ms{ow:9.0f}ms{oc:8.0f}ms{dw / ow:11.2f}x{dc / oc:10.2f}x")
print("ratio = djpeg time / our time (above 1: ours is faster).")
PY
