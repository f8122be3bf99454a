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

build=${1:-build/release}
bench=$(find "$build" -name bench_jpeg -type f -perm -u+x | head -n1)
tool=$(find "$build" -name jpeg_bench_file -type f -perm -u+x | head -n1)
if [ -z "$bench" ] || [ -z "$tool" ]; then
  echo "bench_jpeg or jpeg_bench_file not found below $build" >&2
  exit 1
fi
command -v djpeg >/dev/null || { echo "djpeg (libjpeg-turbo-progs) is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" "$work/bench.jpg"
runs=${RUNS:-5}

"$bench" --benchmark_filter='BM_Decode' --benchmark_repetitions="$runs" \
  --benchmark_format=json >"$work/ours.json" 2>/dev/null

python3 - "$work" "$runs" <<'PY'
import json, os, subprocess, sys, time

work, runs = sys.argv[1], int(sys.argv[2])
with open(f"{work}/ours.json") as f:
    report = json.load(f)

def measure(args):
    """Best wall and best CPU milliseconds of RUNS runs of a command."""
    wall, cpu = [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall.append((time.perf_counter() - t0) * 1000)
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        if status != 0:
            sys.exit("failed: " + " ".join(args))
    return min(wall), min(cpu)

def ours(name, key):
    return min(b[key] for b in report["benchmarks"]
               if b.get("run_type") == "iteration" and b["run_name"] == name)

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
