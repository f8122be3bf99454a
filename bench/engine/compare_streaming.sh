#!/usr/bin/env bash
# Runs the three big-image workloads with ardenvale-cli, libvips and
# ImageMagick side by side and prints wall times, ratios and peak memory
# (maximum resident set size from /usr/bin/time -v; for a batch of tool
# processes, the largest one):
#   1. twelve 3000 x 2000 JPEG photographs to 50 percent, Lanczos, JPEG q90
#      (vipsthumbnail, mogrify)
#   2. one 12000 x 8000 JPEG to 50 percent JPEG q90 (vips resize, convert)
#   3. four 3000 x 2000 JPEGs to 50 percent PNG (vips resize, mogrify); the
#      output sizes are printed too
# With BIG=1 a fourth workload converts a 40000 x 25000 JPEG (1 gigapixel) to
# 50 percent JPEG with ardenvale-cli and vips only.
#
# Usage: bench/engine/compare_streaming.sh [BUILD_DIR]
#   BUILD_DIR: a release build with ardenvale-cli (default build/release)
#   RUNS=n (environment): runs per measurement, the best one counts (default 3)
# Needs libvips-tools, imagemagick and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=bench/common/timing.sh
. bench/common/timing.sh

build=${1:-build/release}
cli=$(bench_find_exe "$build" ardenvale-cli) || exit 1
bench_need vips "libvips-tools is not installed"
bench_need vipsthumbnail "libvips-tools is not installed"
bench_need mogrify "imagemagick is not installed"
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

bench_workdir
echo "Making the test images in $work ..." >&2
mkdir -p "$work/photos" "$work/four" "$work/big"
convert -seed 1 -size 3000x2000 gradient:'#203040-#e0c090' -attenuate 0.6 +noise Gaussian \
  -blur 0x1 -quality 90 "$work/base.jpg"
for i in $(seq -w 1 12); do cp "$work/base.jpg" "$work/photos/img$i.jpg"; done
for i in 1 2 3 4; do cp "$work/base.jpg" "$work/four/img$i.jpg"; done
vips resize "$work/base.jpg" "$work/big/big.jpg[Q=90]" 4
if [ "${BIG:-0}" = 1 ]; then
  mkdir -p "$work/giga"
  vips resize "$work/base.jpg" "$work/giga/giga.jpg[Q=90]" 13.333334 --vscale 12.5
fi

runs=${RUNS:-3}
bench_report "$cli" "$(nproc)" "${BIG:-0}" <<'PY'
import glob, re, shutil

cli, jobs, big = sys.argv[1], sys.argv[2], sys.argv[3] == "1"

def fresh(name):
    path = f"{work}/{name}"
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path

def timed(commands, outdir, required=False):
    """Best wall seconds and best CPU seconds (user + system, the steadier
    figure on a shared machine) of `runs` runs of a list of commands run one
    after the other, and the largest peak resident size (MB) seen; None when
    a tool other than ours fails (ImageMagick's resource policy refuses the
    big images on some systems)."""
    best, best_cpu, peak = None, None, 0
    for _ in range(runs):
        fresh(outdir)
        t0 = time.perf_counter()
        cpu = 0.0
        for c in commands:
            p = subprocess.run(["/usr/bin/time", "-v", *c], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
            if p.returncode != 0:
                if required:
                    sys.exit("failed: " + " ".join(c) + "\n" + p.stderr[-2000:])
                print(f"  ({os.path.basename(c[0])} failed: {p.stderr.splitlines()[0]})")
                return None
            m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
            peak = max(peak, int(m.group(1)) // 1024)
            for key in ("User", "System"):
                m = re.search(key + r" time \(seconds\): ([\d.]+)", p.stderr)
                cpu += float(m.group(1))
        wall = time.perf_counter() - t0
        best = wall if best is None else min(best, wall)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best, peak, best_cpu

def out_bytes(outdir):
    return sum(os.path.getsize(f) for f in glob.glob(f"{work}/{outdir}/*"))

def ours(src, outdir, fmt, extra=()):
    quality = ["--quality", "90"] if fmt == "jpeg" else []
    return [[cli, "convert", src, "-o", f"{work}/{outdir}", "--format", fmt, "--scale", "50",
             *quality, "--jobs", jobs, "--quiet", *extra]]

def row(name, result, size=None):
    if result is None:
        print(f"  {name:24}     n/a")
        return
    t, peak, cpu = result
    extra = f"{size / 1e6:9.2f} MB out" if size is not None else ""
    print(f"  {name:24}{t:7.2f} s wall{cpu:7.2f} s cpu{peak:7d} MB peak{extra}")

def ratio(label, a, b, field=0):
    if a is None or b is None:
        return
    print(f"  ratio {label}: {a[field] / b[field]:.2f}")

photos = sorted(glob.glob(f"{work}/photos/*.jpg"))
four = sorted(glob.glob(f"{work}/four/*.jpg"))

print(f"Best of {runs} runs; peak = largest resident set; machine load at start: "
      f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores.")
print("1. twelve 3000 x 2000 JPEGs -> 50 percent JPEG q90")
a = timed(ours(f"{work}/photos", "o1", "jpeg"), "o1", True)
v = timed([["vipsthumbnail", "--size", "1500x1000", "-o", f"{work}/v1/%s.jpg[Q=90]", *photos]],
          "v1")
m = timed([["mogrify", "-path", f"{work}/m1", "-filter", "Lanczos", "-resize", "50%",
            "-quality", "90", *photos]], "m1")
row("ardenvale-cli", a)
row("vipsthumbnail", v)
row("mogrify", m)
ratio("ardenvale / vipsthumbnail (goal <= 0.5)", a, v)
ratio("ardenvale / vipsthumbnail, cpu", a, v, 2)
ratio("ardenvale / mogrify", a, m)

print("2. one 12000 x 8000 JPEG -> 50 percent JPEG q90")
a = timed(ours(f"{work}/big/big.jpg", "o2", "jpeg"), "o2", True)
v = timed([["vips", "resize", f"{work}/big/big.jpg", f"{work}/v2/big.jpg[Q=90]", "0.5"]], "v2")
m = timed([["convert", f"{work}/big/big.jpg", "-filter", "Lanczos", "-resize", "50%",
            "-quality", "90", f"{work}/m2/big.jpg"]], "m2")
row("ardenvale-cli", a)
row("vips resize", v)
row("convert", m)
ratio("ardenvale / vips time (goal <= 1)", a, v)
ratio("ardenvale / vips, cpu", a, v, 2)
ratio("ardenvale / vips peak memory (goal <= 2)", a, v, 1)
ratio("ardenvale / convert time", a, m)

print("3. four 3000 x 2000 JPEGs -> 50 percent PNG")
a = timed(ours(f"{work}/four", "o3", "png"), "o3", True)
sa = out_bytes("o3")
v = timed([["vips", "resize", f, f"{work}/v3/{os.path.basename(f)}.png", "0.5"] for f in four],
          "v3")
sv = out_bytes("v3")
m = timed([["mogrify", "-path", f"{work}/m3", "-format", "png", "-filter", "Lanczos",
            "-resize", "50%", *four]], "m3")
sm = out_bytes("m3") if m else None
row("ardenvale-cli", a, sa)
row("vips resize", v, sv)
row("mogrify", m, sm)
ratio("ardenvale / vips time (goal <= 0.8)", a, v)
ratio("ardenvale / vips, cpu", a, v, 2)
ratio("ardenvale / vips output size", (sa,), (sv,))
ratio("ardenvale / mogrify time", a, m)

if big:
    print("4. one 40000 x 25000 JPEG (1 gigapixel) -> 50 percent JPEG q90")
    a = timed(ours(f"{work}/giga/giga.jpg", "o4", "jpeg"), "o4", True)
    v = timed([["vips", "resize", f"{work}/giga/giga.jpg", f"{work}/v4/giga.jpg[Q=90]", "0.5"]],
              "v4")
    row("ardenvale-cli", a)
    row("vips resize", v)
    ratio("ardenvale / vips time", a, v)
    print(f"  ardenvale peak {a[1]} MB (goal < 2048 MB)")
PY
