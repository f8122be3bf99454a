#!/usr/bin/env bash
# Times netpbm's pcxtoppm and ppmtopcx, and ImageMagick's convert, on the
# benchmark pictures (6000 x 4000: a 24-bit photograph, and a document of few
# colours as 8 bits) next to our decode and encode of the same data, and
# prints the ratios.
#
# Usage: bench/pcx/compare_netpbm.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_pcx pcx_bench_file
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# The tools read or write a PPM file as part of their run (decoding writes it
# to /dev/null, encoding reads it from the page cache); ours decodes from and
# encodes to memory. CPU time (user + system) is reported beside wall time
# because it is the steadier figure on a busy machine.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_pcx) || exit 1
tool=$(bench_find_exe "$build" pcx_bench_file) || exit 1
bench_need pcxtoppm "netpbm is not installed"
bench_need convert "ImageMagick's convert is not installed"

bench_workdir
"$tool" "$work"
runs=${RUNS:-3}
bench_ours "$bench" 'BM_Pcx' "$runs"

bench_report <<'PY'
rows = [
    ("decode 24-bit", ["pcxtoppm", f"{work}/photo.pcx"],
     ["convert", f"{work}/photo.pcx", "ppm:/dev/null"], "BM_PcxDecode24/real_time"),
    ("encode 24-bit", ["ppmtopcx", "-24bit", f"{work}/photo.ppm"],
     ["convert", f"{work}/photo.ppm", "pcx:/dev/null"], "BM_PcxEncode24/real_time"),
    ("decode 8-bit", ["pcxtoppm", f"{work}/document.pcx"],
     ["convert", f"{work}/document.pcx", "ppm:/dev/null"], "BM_PcxDecode8/real_time"),
    ("encode 8-bit", ["ppmtopcx", "-8bit", f"{work}/document.ppm"],
     ["convert", f"{work}/document.ppm", "-type", "palette", "pcx:/dev/null"],
     "BM_PcxEncode8/real_time"),
]
sizes = {n: os.path.getsize(f"{work}/{n}.pcx") / 1e6 for n in ("photo", "document")}
print(f"6000 x 4000 PCX: photograph 24-bit {sizes['photo']:.1f} MB, "
      f"document 8-bit {sizes['document']:.1f} MB (our files); best of {runs}")
print(f"{'':16}{'netpbm wall':>12}{'CPU':>8}{'IM wall':>10}{'CPU':>8}{'ours wall':>11}{'CPU':>8}"
      f"{'netpbm/ours wall':>18}{'CPU':>7}{'IM/ours wall':>14}{'CPU':>7}")
for label, netpbm, im, name in rows:
    nw, nc = measure(netpbm)
    iw, ic = measure(im)
    ow, oc = ours(name, "real_time"), ours(name, "cpu_time")
    print(f"{label:16}{nw:10.0f}ms{nc:6.0f}ms{iw:8.0f}ms{ic:6.0f}ms{ow:9.0f}ms{oc:6.0f}ms"
          f"{nw / ow:17.2f}x{nc / oc:6.2f}x{iw / ow:13.2f}x{ic / oc:6.2f}x")
print("ratio = tool time / our time (above 1: ours is faster).")
PY
