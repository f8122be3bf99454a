# shellcheck shell=bash
# Shared parts of the scripts that time another program next to ours.
# Source it (". bench/common/timing.sh"), do not run it.

# bench_find_exe BUILD_DIR NAME: the path of executable NAME below a build
# folder; fails with a message when there is none.
bench_find_exe() {
  local path
  path=$(find "$1" -name "$2" -type f -perm -u+x | head -n1)
  if [ -z "$path" ]; then
    echo "$2 not found below $1" >&2
    return 1
  fi
  printf '%s\n' "$path"
}

# bench_need COMMAND MESSAGE: stops the script with MESSAGE (exit status 2)
# when COMMAND is not installed.
bench_need() {
  command -v "$1" >/dev/null || { echo "$2" >&2; exit 2; }
}

# bench_workdir: sets $work to a fresh temporary folder removed at exit.
bench_workdir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# bench_ours BENCH FILTER RUNS: runs our benchmark executable RUNS times
# over the benchmarks FILTER matches; its JSON report goes to $work/ours.json.
bench_ours() {
  "$1" --benchmark_filter="$2" --benchmark_repetitions="$3" \
    --benchmark_format=json >"$work/ours.json" 2>/dev/null
}

# bench_report [ARG...]: runs the Python script on standard input after the
# timing helpers below, with the ARGs in sys.argv[1:] and these names set:
#   work, runs      $work and $runs of the calling script
#   measure(args)   best wall and best CPU milliseconds of `runs` runs of a
#                   command (CPU = user + system, the steadier figure on a
#                   busy machine); stops the report when the command fails
#   ours(name, key) the best "real_time" or "cpu_time" of one of our
#                   benchmarks in $work/ours.json (written by bench_ours)
bench_report() {
  BENCH_WORK="$work" BENCH_RUNS="${runs:-1}" python3 -c "$_bench_timing_py
$(cat)" "$@"
}

_bench_timing_py=$(
  cat <<'PY'
import json, os, subprocess, sys, time

work, runs = os.environ["BENCH_WORK"], int(os.environ["BENCH_RUNS"])

def measure(args):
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

_report = None

def ours(name, key):
    global _report
    if _report is None:
        with open(f"{work}/ours.json") as f:
            _report = json.load(f)
    return min(b[key] for b in _report["benchmarks"]
               if b.get("run_type") == "iteration" and b["run_name"] == name)
PY
)
