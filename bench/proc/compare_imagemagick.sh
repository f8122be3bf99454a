#!/usr/bin/env bash
# Times ImageMagick's Lanczos halving of the benchmark picture (6000 x 4000,
# 24-bit) next to our Lanczos3 halving of the same picture, single-threaded
# and with default threads, and prints the ratios.
#
# Usage: bench/proc/compare_imagemagick.sh [BUILD_DIR]
#   BUILD_DIR: a release build with benchmarks (default build/release), e.g.
#   cmake --preset release -B build/release && cmake --build build/release \
#     --target bench_proc proc_bench_image
#   RUNS=n (environment): runs per measurement, the best one counts (default 3).
#
# ImageMagick reads and writes the PPM as part of its run; that I/O is timed
# separately (a plain copy through convert) and also reported subtracted.
# CPU time (user + system) is reported beside wall time because it is the
# steadier figure on a busy machine.
set -euo pipefail
# shellcheck source=bench/common/timing.sh
. "$(dirname "$0")/../common/timing.sh"

build=${1:-build/release}
bench=$(bench_find_exe "$build" bench_proc) || exit 1
tool=$(bench_find_exe "$build" proc_bench_image) || exit 1
bench_need convert "ImageMagick's convert is not installed"

bench_workdir
"$tool" "$work/in.ppm"
runs=${RUNS:-3}
bench_ours "$bench" 'BM_Lanczos3Half' "$runs"

bench_report <<'PY'
src, out, copy = f"{work}/in.ppm", f"{work}/out.ppm", f"{work}/copy.ppm"
one = ["-limit", "thread", "1"]
copy1 = measure(["convert", *one, src, copy])
resize1 = measure(["convert", *one, src, "-filter", "Lanczos", "-resize", "50%", out])
copyN = measure(["convert", src, copy])
resizeN = measure(["convert", src, "-filter", "Lanczos", "-resize", "50%", out])
size = subprocess.run(["identify", "-format", "%wx%h", out], capture_output=True,
                      text=True).stdout
threads = next(l.split()[1] for l in subprocess.run(
    ["convert", "-list", "resource"], capture_output=True, text=True).stdout.splitlines()
    if l.strip().startswith("Thread:"))

one_wall = ours("BM_Lanczos3Half/1/real_time", "real_time")
one_cpu = ours("BM_Lanczos3Half/1/real_time", "cpu_time")
default_wall = ours("BM_Lanczos3Half/0/real_time", "real_time")

print(f"Lanczos halving of a 6000 x 4000 24-bit picture (ImageMagick output {size}), "
      f"best of {runs}")
print(f"{'':32}{'ImageMagick':>12}{'IM resize only':>16}{'ours':>9}{'ratio':>8}"
      f"{'ratio, resize only':>20}")

def line(label, total, io, mine):
    only = max(total - io, 1.0)
    print(f"{label:32}{total:10.0f}ms{only:14.0f}ms{mine:7.0f}ms{total / mine:7.2f}x"
          f"{only / mine:19.2f}x")

line("one thread, wall time", resize1[0], copy1[0], one_wall)
line("one thread, CPU time", resize1[1], copy1[1], one_cpu)
line(f"default threads (IM: {threads}), wall", resizeN[0], copyN[0], default_wall)
print("ratio = ImageMagick time / our time (above 1: ours is faster); 'resize only'")
print("subtracts ImageMagick's PPM read and write, timed as a plain copy through convert.")
PY
