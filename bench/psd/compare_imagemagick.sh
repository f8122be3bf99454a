#!/usr/bin/env bash
# Times ImageMagick's PSD decode and encode of the benchmark document (6000 x
# 4000 RGB, PackBits rows, written by our writer) next to ours, and prints
# the ratios.
#
# Usage: bench/psd/compare_imagemagick.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_psd psd_bench_file
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# ImageMagick decodes the PSD into its own pixels and discards them (null:);
# it encodes from a PPM of the same pixels, whose reading is timed on its own
# (PPM to null:) and also reported subtracted. Ours works from memory to
# memory. CPU time (user + system) is reported beside wall time because it is
# the steadier figure on a busy machine.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_psd) || exit 1
tool=$(bench_find_exe "$build" psd_bench_file) || exit 1
bench_need convert "ImageMagick's convert is not installed"

bench_workdir
"$tool" "$work/bench.psd" "$work/bench.ppm"
runs=${RUNS:-3}
bench_ours "$bench" 'BM_Psd(En|De)codeRgb/' "$runs"

bench_report <<'PY'
psd, ppm, out = f"{work}/bench.psd", f"{work}/bench.ppm", f"{work}/out.psd"
size = os.path.getsize(psd) / 1e6
decode = measure(["convert", psd + "[0]", "null:"])
read_ppm = measure(["convert", ppm, "null:"])
encode = measure(["convert", ppm, "-compress", "RLE", out])
print(f"6000 x 4000 RGB document ({size:.1f} MB, PackBits), best of {runs}")
print(f"{'':26}{'IM wall':>9}{'IM CPU':>9}{'ours wall':>11}{'ours CPU':>10}"
      f"{'ratio wall':>12}{'ratio CPU':>11}")
rows = [("decode", decode, "BM_PsdDecodeRgb/real_time"),
        ("encode (with PPM read)", encode, "BM_PsdEncodeRgb/real_time"),
        ("encode (PPM read taken off)", (encode[0] - read_ppm[0], encode[1] - read_ppm[1]),
         "BM_PsdEncodeRgb/real_time")]
for label, (iw, ic), name in rows:
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:26}{iw:7.0f}ms{ic:7.0f}ms{ow:9.0f}ms{oc:8.0f}ms{iw / ow:11.2f}x{ic / oc:10.2f}x")
print("ratio = ImageMagick time / our time (above 1: ours is faster).")
PY
